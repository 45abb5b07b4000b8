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
    // the wall clock bends no deadline) and QTimer-backed sleeps. CLOCK_MONOTONIC stops while the
    // machine is suspended: right for short spacing on this machine's side.
    [[nodiscard]] static const MonotonicScheduler &live();
    // The same on CLOCK_BOOTTIME, which goes on counting through a suspend: for deadlines and
    // waits that run on the service's side too (a link code's life, a retry window, a provider's
    // deadline), which a suspend must not stretch. bootClockSeconds and bootClockSleepSeconds.
    [[nodiscard]] static const MonotonicScheduler &countingSuspend();
    // Seconds since `clock`'s current time, sleeping on it; for tests and tools.
    [[nodiscard]] static MonotonicScheduler on(VirtualClock &clock);
};

// Seconds on CLOCK_BOOTTIME since the first call in this process.
[[nodiscard]] double bootClockSeconds();
// Sleeps that many seconds on CLOCK_BOOTTIME (none for zero or less); CancellationError when the
// token fires.
QCoro::Task<void> bootClockSleepSeconds(double seconds, CancellationToken token);

} // namespace veltrana
