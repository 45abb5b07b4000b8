#include "SessionCoordinatorFixture.h"

namespace veltrana::testing {
namespace {

// The machine sleeps while a lease is parked. The server session goes on costing the user's
// time, so the lease must end at its deadline, or at the resume when the deadline fell inside the
// suspend; a sleep that stops during the suspend (the plain system time source) would end it as
// much later as the machine slept.
TEST_F(SessionCoordinatorTest, AParkedLeaseEndsOnTimeAcrossASuspend)
{
    struct Case
    {
        const char *name;
        std::chrono::seconds suspendAt;
        std::chrono::seconds asleep;
        std::chrono::seconds endedAt; // after parking
    };
    const Case cases[] = {
        {"suspend and resume before the deadline", std::chrono::seconds(10), std::chrono::seconds(50),
         std::chrono::seconds(110)},
        {"deadline passes while asleep", std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::seconds(360)},
        {"two suspends", std::chrono::seconds(5), std::chrono::seconds(30), std::chrono::seconds(110)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coordinator = std::make_unique<CloudSessionCoordinator>(clock.timeSource());
        ScriptedEnd ending;
        const auto lease = coordinator->reserveServerSession(gfn, QStringLiteral("session-1"), ending.actions());
        const QDateTime parkedAt = clock.now();
        coordinator->parkServerSession(lease.id, inParking());

        clock.advance(c.suspendAt);
        clock.suspend(c.asleep);
        if (std::string_view(c.name) == "two suspends")
            clock.suspend(c.asleep);
        drainEvents();
        const std::chrono::seconds awake = std::chrono::seconds(parkedAt.secsTo(clock.now()));
        if (awake < c.endedAt) {
            EXPECT_EQ(ending.runs(), 0);
            clock.advance(c.endedAt - awake - std::chrono::seconds(1));
            drainEvents();
            EXPECT_EQ(ending.runs(), 0) << "not before the deadline";
            clock.advance(std::chrono::seconds(1));
            drainEvents();
        }
        EXPECT_EQ(ending.runs(), 1);
        EXPECT_EQ(parkedAt.secsTo(clock.now()), c.endedAt.count());
        EXPECT_FALSE(coordinator->serverSession().has_value());
    }
}

TEST_F(SessionCoordinatorTest, SleepsThatStopDuringASuspendWouldEndTheLeaseLate)
{
    coordinator = std::make_unique<CloudSessionCoordinator>(clock.monotonicTimeSource());
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    clock.advance(std::chrono::seconds(10));
    clock.suspend(std::chrono::seconds(100)); // resumes exactly at the deadline
    drainEvents();
    EXPECT_EQ(end.runs(), 0);
    EXPECT_EQ(clock.nextDeadline(), clock.now().addSecs(100)) << "the rest of the sleep is still ahead";
}

} // namespace
} // namespace veltrana::testing
