/*
 * Feeds typed items to the target in order, with m_waiting holding the queue while a text replay
 * runs. Both enqueue methods append and call takeNext, which the replay's completion calls again,
 * so a key typed after a text stays behind it.
 */
#include "VeltranaPhone/gfn/input/KeyboardTextQueue.h"

#include "VeltranaPhone/gfn/input/InputSender.h"

namespace veltrana {

KeyboardTextQueue::Target KeyboardTextQueue::targetFor(InputSender &sender)
{
    return {
        .submitText = [&sender](QString text, Completion completion) {
            return sender.submitText(std::move(text), false, std::move(completion));
        },
        .handleKeyEvent = [&sender](bool isDown, std::int64_t usage, std::int64_t flags) {
            sender.handleKeyEvent(isDown, usage, flags);
        },
    };
}

KeyboardTextQueue::KeyboardTextQueue(Target target)
    : m_target(std::move(target)), m_self(std::make_shared<KeyboardTextQueue *>(this))
{
}

void KeyboardTextQueue::enqueueText(QString text)
{
    m_items.emplace_back(std::move(text));
    takeNext();
}

void KeyboardTextQueue::enqueueKey(int usage)
{
    m_items.emplace_back(usage);
    takeNext();
}

// Replacing m_self releases the old pointer, so completions already handed out find their weak
// reference expired and cannot disturb items queued later.
void KeyboardTextQueue::clear()
{
    m_items.clear();
    m_waiting = false;
    m_self = std::make_shared<KeyboardTextQueue *>(this);
}

void KeyboardTextQueue::takeNext()
{
    while (!m_waiting && !m_items.empty()) {
        // The item leaves the queue before the target is called, so a nested call cannot take it
        // twice.
        std::variant<QString, int> item = std::move(m_items.front());
        m_items.pop_front();
        if (const int *usage = std::get_if<int>(&item)) {
            m_target.handleKeyEvent(true, *usage, 0);
            m_target.handleKeyEvent(false, *usage, 0);
            continue;
        }
        const ControllerTextEntrySubmissionResult result = m_target.submitText(
            std::get<QString>(std::move(item)), [weak = std::weak_ptr<KeyboardTextQueue *>(m_self)](KeyboardReplayOutcome) {
                if (const auto self = weak.lock()) {
                    (*self)->m_waiting = false;
                    (*self)->takeNext();
                }
            });
        // The completion must run after submitText returns; otherwise this assignment would
        // overwrite its false and stall the queue.
        m_waiting = result == ControllerTextEntrySubmissionResult::accepted;
    }
}

} // namespace veltrana
