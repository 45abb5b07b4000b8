#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace veltrana {

// What the on-screen keyboard types, in order, for a stream that replays one text at a time:
// characters travel as text, Return and Backspace as single key presses, and a key waits for the
// text replay before it. Main thread.
class StreamTyping
{
public:
    static constexpr int returnUsage = 40;
    static constexpr int backspaceUsage = 42;

    struct Key
    {
        int usage = 0;
        friend bool operator==(const Key &, const Key &) = default;
    };
    using Item = std::variant<QString, Key>;

    struct Sink
    {
        std::function<void(int usage)> sendKey;
        // Runs `done` when the replay ended, or at once when the text cannot be sent.
        std::function<void(QString text, std::function<void()> done)> submitText;
    };

    explicit StreamTyping(Sink sink);

    void enqueueText(const QString &text);
    void enqueueBackspace();
    [[nodiscard]] const QList<Item> &queue() const { return m_queue; }
    [[nodiscard]] bool isTyping() const { return m_isTyping; }

private:
    void drain();
    void finishText();

    Sink m_sink;
    QList<Item> m_queue;
    bool m_isTyping = false;
    // The replay's completion may come after this queue is gone.
    std::shared_ptr<StreamTyping *> m_self;
};

} // namespace veltrana
