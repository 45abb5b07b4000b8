#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"

#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Parks a lease 40 ms ahead by `deadlineClock` and lets real time end it; how many ends ran.
int endsOfALeaseParkedBriefly(TimeSource time, const std::function<QDateTime()> &deadlineClock)
{
    CloudSessionCoordinator coordinator(std::move(time));
    int ends = 0;
    CloudServerSessionActions actions;
    actions.end = [&ends]() -> QCoro::Task<bool> {
        ++ends;
        co_return true;
    };
    const auto lease = coordinator.reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("s"), actions);
    // Timed from before the park, so a pause of this thread after it cannot shorten the wait seen.
    QElapsedTimer elapsed;
    elapsed.start();
    coordinator.parkServerSession(lease.id, deadlineClock().addMSecs(40));
    testing::processEventsUntil([&] { return !coordinator.serverSession(); }, std::chrono::seconds(3));
    EXPECT_FALSE(coordinator.serverSession().has_value());
    EXPECT_GE(elapsed.elapsed(), 35);
    return ends;
}

TEST(BootTimeClock, DrivesAParkedLeaseToItsEndInRealTime)
{
    EXPECT_EQ(endsOfALeaseParkedBriefly(bootClockTimeSource(), [] { return bootClockNow(); }), 1);
}

// What the app hands the coordinator: the wall clock that the stream screen parks by, and a
// sleep that counts a suspend.
TEST(BootTimeClock, TheAppsSessionTimeParksByTheWallClockAndEndsOnTime)
{
    const TimeSource time = TimeSource::systemCountingSuspend();
    EXPECT_LE(std::abs(time.now().msecsTo(QDateTime::currentDateTimeUtc())), 1000);
    EXPECT_EQ(endsOfALeaseParkedBriefly(time, [] { return QDateTime::currentDateTimeUtc(); }), 1);
}

} // namespace
} // namespace veltrana
