/*
 * Runs the boot clock against real time: first alone, then with cancelled sleeps, and last as the
 * time source of a session coordinator that has to end a parked lease. Real waits are never exact,
 * so the lower bounds sit slightly under the requested time and the waiting loop has an upper
 * limit.
 */
#include "VeltranaPhone/coordination/BootTimeClock.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"
#include "VeltranaPhone/core/Errors.h"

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
    // One millisecond of slack allows for rounding between the timer and the clock under test.
    EXPECT_GE(elapsed.elapsed(), 29);
    EXPECT_GE(start.msecsTo(bootClockNow()), 29) << "now moves with the sleep";

    // Zero still wakes: a disarmed timer would never fire.
    testing::runSync(bootClockSleep(std::chrono::milliseconds(0)), std::chrono::seconds(2));
}

TEST(BootTimeClock, CancelledSleepEndsWithCancellation)
{
    CancellationSource cancellation;
    testing::Started<void> sleeping(bootClockSleep(std::chrono::hours(1), cancellation.token()));
    cancellation.cancel();
    // Draining the queue first lets a cancellation that wakes the sleeper through a posted event
    // arrive before the check.
    testing::drainEvents();
    ASSERT_TRUE(sleeping.isDone());
    EXPECT_THROW(sleeping.rethrow(), CancellationError);

    CancellationSource already;
    already.cancel();
    EXPECT_THROW(testing::runSync(bootClockSleep(std::chrono::milliseconds(1), already.token())), CancellationError);
}

TEST(BootTimeClock, DrivesAParkedLeaseToItsEndInRealTime)
{
    CloudSessionCoordinator coordinator(bootClockTimeSource());
    int ends = 0;
    CloudServerSessionActions actions;
    actions.end = [&ends]() -> QCoro::Task<bool> {
        ++ends;
        co_return true;
    };
    const auto lease = coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("s"), actions);
    coordinator.parkServerSession(lease.id, bootClockNow().addMSecs(40));

    QElapsedTimer elapsed;
    elapsed.start();
    // The 3 s limit turns a lease that never ends into a failed check instead of a hang.
    while (coordinator.serverSession() && elapsed.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(coordinator.serverSession().has_value());
    // The timer starts after the park, so a little of the 40 ms may already be gone.
    EXPECT_GE(elapsed.elapsed(), 35);
}

} // namespace
} // namespace veltrana
