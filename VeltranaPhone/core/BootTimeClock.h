#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace veltrana {

// A clock for deadlines that must keep running while the machine sleeps (a parked server
// session goes on costing time on the service). Wall time is read once, on first use; after that
// the time moves with CLOCK_BOOTTIME, which counts through a suspend, so neither a suspend nor a
// change of the wall clock bends a deadline.
[[nodiscard]] QDateTime bootClockNow();

// Sleeps on CLOCK_BOOTTIME (a timerfd watched by the calling thread's event loop), so a suspend
// counts towards the duration; ends with CancellationError when the token fires.
QCoro::Task<void> bootClockSleep(std::chrono::milliseconds duration, CancellationToken token = {});

// bootClockNow, bootClockSleep and random v4 UUIDs.
[[nodiscard]] TimeSource bootClockTimeSource();

} // namespace veltrana
