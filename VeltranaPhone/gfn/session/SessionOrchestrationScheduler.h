#pragma once

#include "VeltranaPhone/core/TimeSource.h"

#include <functional>

namespace veltrana {

// The orchestrator's clock and sleep. `now` is in seconds, and only differences between two
// readings are used, so any clock that does not jump serves.
struct SessionOrchestrationScheduler
{
    std::function<double()> now;
    SleepFunction sleep;

    // Seconds from the time source's `now`, and its `sleep`; tests pass a VirtualClock's.
    [[nodiscard]] static SessionOrchestrationScheduler fromTimeSource(TimeSource time);

    // The app's: the boot-time clock and sleep, which keep counting through a suspend, as the
    // service's session does.
    [[nodiscard]] static SessionOrchestrationScheduler standard();
};

} // namespace veltrana
