/*
 * Sends typed text and keys to the sink in the order they were entered. Keys go out at once in
 * their turn, but a text holds the queue until the sink reports it done.
 */
#include "VeltranaPhone/ui/stream/screen/StreamTyping.h"

#include <QTextBoundaryFinder>

namespace veltrana {

namespace {

bool isLineBreak(char32_t scalar)
{
    return scalar == 0x0A || scalar == 0x0B || scalar == 0x0C || scalar == 0x0D || scalar == 0x85 || scalar == 0x2028
        || scalar == 0x2029;
}

} // namespace

StreamTyping::StreamTyping(Sink sink) : m_sink(std::move(sink)), m_self(std::make_shared<StreamTyping *>(this)) {}

void StreamTyping::enqueueText(const QString &text)
{
    // By user-perceived character, so that CR LF is one line break.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0 || end <= start)
            end = text.size();
        const QString character = text.mid(start, end - start);
        start = end;
        // The first code point decides: a CR LF pair is one character starting with CR, so it
        // becomes a single Return.
        if (isLineBreak(character.toUcs4().value(0))) {
            m_queue.append(Key{returnUsage});
            continue;
        }
        // Text still waiting is extended: "a" then "b" typed during a submission go out together
        // as "ab".
        if (!m_queue.isEmpty() && std::holds_alternative<QString>(m_queue.last()))
            std::get<QString>(m_queue.last()) += character;
        else
            m_queue.append(character);
    }
    drain();
}

void StreamTyping::enqueueBackspace()
{
    m_queue.append(Key{backspaceUsage});
    drain();
}

void StreamTyping::drain()
{
    while (!m_isTyping && !m_queue.isEmpty()) {
        Item item = m_queue.takeFirst();
        if (const Key *key = std::get_if<Key>(&item)) {
            if (m_sink.sendKey)
                m_sink.sendKey(key->usage);
            continue;
        }
        // Set before submitting, since the sink may answer inside the call; finishText then drains
        // the rest itself.
        m_isTyping = true;
        if (!m_sink.submitText) {
            m_isTyping = false;
            continue;
        }
        // The weak pointer lets an answer arriving after this object's destruction do nothing.
        const std::weak_ptr<StreamTyping *> self = m_self;
        m_sink.submitText(std::get<QString>(item), [self] {
            if (const auto alive = self.lock())
                (*alive)->finishText();
        });
    }
}

void StreamTyping::finishText()
{
    // A repeated answer finds nothing being typed and is ignored.
    if (!m_isTyping)
        return;
    m_isTyping = false;
    drain();
}

} // namespace veltrana
