/*
 * Builds schedulers that differ only in the clock they read: process time, boot time or a virtual
 * clock. Each takes durations in seconds and passes them through toMilliseconds to a sleep counted
 * in milliseconds. Each also counts from its own origin, so readings from two schedulers cannot be
 * compared.
 */
#include "VeltranaPhone/core/MonotonicScheduler.h"

#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/core/VirtualClock.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <memory>

#include <time.h>

namespace veltrana {

namespace {

std::chrono::milliseconds toMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::milliseconds(0);
    // Rounding up keeps a sleep from ending before the time asked for: 0.0101 s becomes 11 ms, not
    // 10. The cap of 1e9 seconds keeps the product well inside qint64.
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(std::min(seconds, 1e9) * 1000.0)));
}

} // namespace

const MonotonicScheduler &MonotonicScheduler::live()
{
    static const MonotonicScheduler scheduler = [] {
        // Shared, because std::function copies its callable and each copy must measure from the
        // same start.
        auto origin = std::make_shared<QElapsedTimer>();
        origin->start();
        const auto sleep = [](double seconds, CancellationToken token) {
            return systemSleep(toMilliseconds(seconds), std::move(token));
        };
        return MonotonicScheduler{[origin] { return static_cast<double>(origin->nsecsElapsed()) / 1e9; }, sleep, sleep};
    }();
    return scheduler;
}

double bootClockSeconds()
{
    const auto read = [] {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    static const double origin = read();
    return read() - origin;
}

QCoro::Task<void> bootClockSleepSeconds(double seconds, CancellationToken token)
{
    return bootClockSleep(toMilliseconds(seconds), std::move(token));
}

const MonotonicScheduler &MonotonicScheduler::countingSuspend()
{
    // The functions themselves, not wrappers, so whoever holds the scheduler can tell its clock.
    static const MonotonicScheduler scheduler{&bootClockSeconds, &bootClockSleepSeconds, &bootClockSleepSeconds};
    return scheduler;
}

MonotonicScheduler MonotonicScheduler::on(VirtualClock &clock)
{
    const QDateTime origin = clock.now();
    const auto sleep = [&clock](double seconds, CancellationToken token) {
        return clock.sleep(toMilliseconds(seconds), std::move(token));
    };
    // Both functions hold the clock by reference, so it must outlive the scheduler.
    return MonotonicScheduler{[&clock, origin] { return static_cast<double>(origin.msecsTo(clock.now())) / 1000.0; },
                              sleep, sleep};
}

} // namespace veltrana
