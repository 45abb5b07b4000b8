#pragma once

#include <cstdint>

namespace veltrana {

// One key press or release of a typed text, with GFN modifier bits.
struct KeyboardReplayEvent
{
    bool down = false;
    std::uint16_t virtualKey = 0;
    std::uint16_t scanCode = 0;
    std::uint16_t modifiers = 0;

    bool operator==(const KeyboardReplayEvent &) const = default;
};

// How a queued replay ended, told to its completion on the main thread.
enum class KeyboardReplayOutcome {
    // Every event was accepted by the sink and every release was sent.
    completed = 0,
    // One event was refused three times.
    failed = 1,
    // A newer replay, a change of the paused state or the sender's stop or end came first.
    cancelled = 2,
};

// The answer to a text-entry submission. The first four come from the input sender at once;
// sendFailed is the stream controller's, for a missing sender or a replay that did not complete.
enum class ControllerTextEntrySubmissionResult {
    accepted = 0,
    unsupportedCharacters = 1,
    unsupportedKeyboardLayout = 2,
    tooLong = 3,
    sendFailed = 4,
};

} // namespace veltrana
