#pragma once

#include "VeltranaPhone/gfn/input/KeyboardReplayEvent.h"

#include <functional>
#include <optional>

namespace veltrana {

// Controller text entry of one controller: open for typing, replaying a submission (whose token
// identifies the replay end that belongs to it), or closed. Tokens are 1, 2, 3 … for the life of
// the controller and never reused.
struct ControllerTextEntryReplayLifecycle
{
    bool controllerTextEntryActive = false;
    bool replayInputPaused = false;
    std::optional<int> pendingReplay;
    int nextGeneration = 0;
    bool operator==(const ControllerTextEntryReplayLifecycle &) const = default;
};

using ControllerTextEntryCompletion = std::function<void(ControllerTextEntrySubmissionResult)>;

struct PendingControllerTextEntryReplay
{
    int token = 0;
    ControllerTextEntryCompletion completion;
};

} // namespace veltrana
