/*
 * Checks a clock that starts at wall time and sleeps in real time, and the scheduler that counts
 * seconds and sleeps on it. Sleeps that should finish go through runSync and are timed against a
 * QElapsedTimer. Sleeps that should be cancelled are held in Started, cancelled, and given a drain
 * of the event loop before their outcome is read.
 */
#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/MonotonicScheduler.h"
#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(BootTimeClock, StartsAtWallTimeAndSleepsOnTheBootClock)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QDateTime start = bootClockNow();
    EXPECT_LE(std::abs(before.msecsTo(start)), 1000) << "anchored to the wall clock";

    QElapsedTimer elapsed;
    elapsed.start();
    testing::runSync(bootClockSleep(std::chrono::milliseconds(30)));
    // One millisecond of slack: elapsed() counts whole milliseconds, so a sleep of 30 ms may read
    // as 29.
    EXPECT_GE(elapsed.elapsed(), 29);
    EXPECT_GE(start.msecsTo(bootClockNow()), 29) << "now moves with the sleep";

    // Zero still wakes: a disarmed timer would never fire.
    testing::runSync(bootClockSleep(std::chrono::milliseconds(0)), std::chrono::seconds(2));
}

TEST(BootTimeClock, CancelledSleepEndsWithCancellation)
{
    CancellationSource cancellation;
    // An hour cannot pass during the test, so only the cancellation can end this sleep.
    testing::Started<void> sleeping(bootClockSleep(std::chrono::hours(1), cancellation.token()));
    cancellation.cancel();
    testing::drainEvents();
    ASSERT_TRUE(sleeping.isDone());
    EXPECT_THROW(sleeping.rethrow(), CancellationError);

    // A token cancelled beforehand must make the sleep throw too, not run its millisecond and
    // return normally.
    CancellationSource already;
    already.cancel();
    EXPECT_THROW(testing::runSync(bootClockSleep(std::chrono::milliseconds(1), already.token())), CancellationError);
}

// The scheduler of work whose deadlines also run on the service's side: seconds and sleeps on the
// boot clock, in real time.
TEST(BootTimeClock, TheSchedulerThatCountsASuspendRunsInRealSeconds)
{
    const MonotonicScheduler &scheduler = MonotonicScheduler::countingSuspend();
    const double start = scheduler.now();
    QElapsedTimer elapsed;
    elapsed.start();
    testing::runSync(scheduler.sleep(0.03, {}));
    EXPECT_GE(elapsed.elapsed(), 29);
    EXPECT_GE(scheduler.now() - start, 0.029);
    // A negative deadline must end the wait, not hang it.
    testing::runSync(scheduler.deadlineSleep(-1, {}), std::chrono::seconds(2));

    CancellationSource cancellation;
    testing::Started<void> sleeping(scheduler.sleep(3600, cancellation.token()));
    cancellation.cancel();
    testing::drainEvents();
    ASSERT_TRUE(sleeping.isDone());
    EXPECT_THROW(sleeping.rethrow(), CancellationError);
}

} // namespace
} // namespace veltrana
