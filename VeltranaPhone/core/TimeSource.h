#pragma once

#include "VeltranaPhone/core/Cancellation.h"

#include <QDateTime>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace veltrana {

using NowFunction = std::function<QDateTime()>;
// Ends after the duration, or with CancellationError as soon as the token fires.
using SleepFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;
using UUIDFunction = std::function<QUuid()>;

// The clock, sleeping and identifier functions that every client which waits, polls or stamps is
// given, so that tests drive time from outside (see VirtualClock) and run in no real time.
struct TimeSource
{
    NowFunction now;
    SleepFunction sleep;
    UUIDFunction uuid;

    // Wall-clock time in UTC, QTimer-backed sleeps on the calling thread, random v4 UUIDs. The
    // sleeps run on CLOCK_MONOTONIC, which stops while the machine is suspended.
    [[nodiscard]] static TimeSource system();
    // The same wall-clock time, with sleeps on CLOCK_BOOTTIME that count a suspend: for deadlines
    // that others stamp with the wall clock and that must fall due on time although the machine
    // slept (a parked server session goes on costing the user's time on the service).
    [[nodiscard]] static TimeSource systemCountingSuspend();
};

// The real sleep behind TimeSource::system(); needs the calling thread's event loop.
QCoro::Task<void> systemSleep(std::chrono::milliseconds duration, CancellationToken token = {});

} // namespace veltrana
