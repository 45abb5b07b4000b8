#pragma once

#include "VeltranaPhone/core/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace veltrana {

class VirtualClock;

// A time base in seconds for work that polls and races deadlines: a monotonic `now` and two
// sleeps that end with CancellationError when their token fires (the second one serves deadline
// races, so a test can tell them apart). Main thread.
struct MonotonicScheduler
{
    using Now = std::function<double()>;
    using Sleep = std::function<QCoro::Task<void>(double seconds, CancellationToken token)>;

    Now now;
    Sleep sleep;
    Sleep deadlineSleep;

    // One per process, made on first use: seconds since then on a monotonic clock (a change of
    // the wall clock bends no deadline) and QTimer-backed sleeps.
    [[nodiscard]] static const MonotonicScheduler &live();
    // Seconds since `clock`'s current time, sleeping on it; for tests and tools.
    [[nodiscard]] static MonotonicScheduler on(VirtualClock &clock);
};

} // namespace veltrana
