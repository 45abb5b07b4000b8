/*
 * Adapts a time source for the orchestrator: its millisecond timestamps become fractional seconds,
 * so 1500 ms reads as 1.5, while its sleep is passed on unchanged.
 */
#include "VeltranaPhone/gfn/session/SessionOrchestrationScheduler.h"

#include "VeltranaPhone/core/BootTimeClock.h"

namespace veltrana {

SessionOrchestrationScheduler SessionOrchestrationScheduler::fromTimeSource(TimeSource time)
{
    NowFunction now = std::move(time.now);
    return SessionOrchestrationScheduler{
        [now] { return double(now().toMSecsSinceEpoch()) / 1000.0; },
        std::move(time.sleep),
    };
}

SessionOrchestrationScheduler SessionOrchestrationScheduler::standard()
{
    return fromTimeSource(bootClockTimeSource());
}

} // namespace veltrana
