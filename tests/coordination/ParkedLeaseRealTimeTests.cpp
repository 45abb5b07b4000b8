#include "VeltranaPhone/core/BootTimeClock.h"
#include "VeltranaPhone/coordination/CloudSessionCoordinator.h"

#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace veltrana {
namespace {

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
    testing::processEventsUntil([&] { return !coordinator.serverSession(); }, std::chrono::seconds(3));
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(coordinator.serverSession().has_value());
    EXPECT_GE(elapsed.elapsed(), 35);
}

} // namespace
} // namespace veltrana
