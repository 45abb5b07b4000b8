#pragma once

#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

namespace veltrana {

class InputSender;

// What the stream screen's on-screen keyboard typed, handed to the input sender one item at a
// time: a text is replayed (without a final Return) and the next item waits for the replay's end,
// whatever its outcome; a single key is pressed and released with no modifiers. A text that
// cannot be typed is skipped at once. Lives on the main thread.
class KeyboardTextQueue
{
public:
    using Completion = std::function<void(KeyboardReplayOutcome)>;
    struct Target
    {
        std::function<ControllerTextEntrySubmissionResult(QString text, Completion completion)> submitText;
        std::function<void(bool isDown, std::int64_t usage, std::int64_t modifierFlags)> handleKeyEvent;
    };

    // The sender must outlive the queue (the stream screen drops the queue with the stream).
    [[nodiscard]] static Target targetFor(InputSender &sender);

    explicit KeyboardTextQueue(Target target);
    KeyboardTextQueue(const KeyboardTextQueue &) = delete;
    KeyboardTextQueue &operator=(const KeyboardTextQueue &) = delete;

    void enqueueText(QString text);
    // `usage` is a HID keyboard usage (Return, Backspace, an arrow…).
    void enqueueKey(int usage);
    // Drops what is still waiting; a running replay's end is then ignored.
    void clear();

    [[nodiscard]] bool isWaitingForReplay() const { return m_waiting; }
    [[nodiscard]] std::size_t pendingCount() const { return m_items.size(); }

private:
    void takeNext();

    Target m_target;
    std::deque<std::variant<QString, int>> m_items;
    bool m_waiting = false;
    // Replays' ends come back through this; a cleared or destroyed queue no longer answers them.
    std::shared_ptr<KeyboardTextQueue *> m_self;
};

} // namespace veltrana
