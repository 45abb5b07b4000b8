/*
 * These tests cover how the coordinator ends a server session: what it refuses to end, what a
 * failed end leaves behind, and how overlapping ends behave. A successful end releases the lease,
 * while a failed one keeps the lease and quarantines it until it is parked again, ended or
 * released. Parked leases past their deadline are retried by the coordinator on its own, with
 * growing delays. Scripted answers decide each outcome, and the virtual clock moves the deadlines,
 * so no test waits for real time.
 */
#include "SessionCoordinatorFixture.h"

#include "tests/support/TaskTesting.h"

namespace veltrana::testing {
namespace {

TEST_F(SessionCoordinatorTest, NothingToEndMeansNoActionAndNoQuarantine)
{
    // No lease at all.
    const CloudServerSessionLease stranger{QUuid::createUuid(), gfn, QStringLiteral("x"),
                                           CloudServerSessionPhase::active()};
    EXPECT_FALSE(runSync(coordinator->endServerSession(stranger)));
    EXPECT_FALSE(coordinator->endServerSessionDetached(stranger).has_value());

    // A lease that is not the held one.
    reserve();
    // The same service is not enough: `stranger` has a random id, so it does not match the held
    // lease and the registered action stays untouched.
    EXPECT_FALSE(runSync(coordinator->endServerSession(stranger)));
    EXPECT_EQ(end.runs(), 0);

    // A held lease without an end action.
    coordinator->releaseServerSession(coordinator->serverSession()->id);
    // Empty actions give a lease that can be held but not ended, so no operation begins and no
    // quarantine is set.
    const auto bare = coordinator->reserveServerSession(gfn, QStringLiteral("bare"), {});
    EXPECT_FALSE(coordinator->beginEndOperation(bare.id).has_value());
    EXPECT_FALSE(runSync(coordinator->endServerSession(bare)));
    EXPECT_FALSE(coordinator->expiryQuarantineLeaseID().has_value());
    coordinator->parkServerSession(bare.id, clock.now().addSecs(-1)); // expired: nothing to run either
    EXPECT_EQ(coordinator->serverSession()->id, bare.id);
}

TEST_F(SessionCoordinatorTest, FailedEndKeepsTheLeaseQuarantinedAndAnExplicitEndRunsAgain)
{
    // Answers are used up in order: the first end fails, the second succeeds.
    end.state().results = {false, true};
    const auto lease = reserve();
    EXPECT_FALSE(runSync(coordinator->endServerSession(lease)));

    EXPECT_EQ(coordinator->serverSession(), lease) << "still held, still active";
    EXPECT_EQ(coordinator->serverSessionPendingEnd(), lease);
    EXPECT_EQ(coordinator->expiryQuarantineLeaseID(), lease.id);
    EXPECT_FALSE(coordinator->endOperation().has_value());
    EXPECT_FALSE(coordinator->hasExpiryTask()) << "an active lease's screen retries, not the coordinator";

    coordinator->parkServerSession(lease.id, inParking()); // allowed: no end runs
    // Adoption needs a parked lease outside quarantine, which is why the park has to come first.
    // Passing no actions keeps the scripted end, so the second answer is used next.
    coordinator->adoptServerSession(gfn, lease.serverSessionID, std::nullopt); // park lifted the quarantine
    const auto firstOperation = coordinator->beginEndOperation(lease.id);
    ASSERT_TRUE(firstOperation.has_value());
    // The operation was begun separately, so awaiting it only collects the outcome: the count is
    // 2, not 3.
    EXPECT_TRUE(runSync(coordinator->awaitEndOperation(*firstOperation, lease)));
    EXPECT_EQ(end.runs(), 2);
    EXPECT_FALSE(coordinator->serverSession().has_value());
}

TEST_F(SessionCoordinatorTest, FailedEndRefusesAdoptionUntilTheLeaseIsParkedAgain)
{
    end.state().results = {false};
    const auto lease = reserve();
    // Parked this time, so the refusal below can only come from the quarantine and not from an
    // active phase.
    coordinator->parkServerSession(lease.id, inParking());
    const auto parked = *coordinator->serverSession();
    EXPECT_FALSE(runSync(coordinator->endServerSession(parked)));

    try {
        coordinator->adoptServerSession(gfn, lease.serverSessionID, std::nullopt);
        ADD_FAILURE() << "adoption of a quarantined lease went through";
    } catch (const CloudSessionConflict &conflict) {
        EXPECT_EQ(conflict.kind(), CloudSessionConflict::Kind::serverSessionUnavailableForAdoption);
    }

    coordinator->parkServerSession(lease.id, inParking());
    EXPECT_FALSE(coordinator->expiryQuarantineLeaseID().has_value());
    EXPECT_FALSE(coordinator->serverSessionPendingEnd().has_value());
    // The only scripted answer was used by the first run, so this one gets the default `true` and
    // the lease is released.
    clock.advance(parking);
    EXPECT_EQ(end.runs(), 2) << "the new deadline ends it again";
    EXPECT_FALSE(coordinator->serverSession().has_value());
}

TEST_F(SessionCoordinatorTest, ExpiredParkedLeaseWhoseEndFailedIsRetriedWithBackOff)
{
    // Run 1 happens at the deadline, run 2 after 30 s and run 3 after another 60 s; only the last
    // succeeds.
    end.state().results = {false, false, true};
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    clock.advance(parking);
    ASSERT_EQ(end.runs(), 1);
    // The lease stays held and parked after the failure; the conflict and the pending end below
    // are compared with this value.
    const auto parked = *coordinator->serverSession();

    // The automatic path does not start it again, and a reservation still meets it.
    coordinator->endExpiredServerSessionIfNeeded();
    EXPECT_EQ(end.runs(), 1);
    try {
        reserve(QStringLiteral("new"));
        ADD_FAILURE() << "reserved over a session nobody ended";
    } catch (const CloudSessionConflict &conflict) {
        EXPECT_EQ(conflict, CloudSessionConflict::serverSessionAlreadyReserved(parked));
    }
    EXPECT_EQ(end.runs(), 1);

    // The coordinator itself tries again: after 30 s, then after 60 s more.
    clock.advance(std::chrono::seconds(29));
    EXPECT_EQ(end.runs(), 1);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(end.runs(), 2);
    EXPECT_EQ(coordinator->serverSessionPendingEnd(), parked);
    clock.advance(std::chrono::seconds(59));
    EXPECT_EQ(end.runs(), 2);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(end.runs(), 3);
    EXPECT_FALSE(coordinator->serverSession().has_value());
    EXPECT_FALSE(coordinator->hasExpiryTask());
    // No sleep may remain after success, or a stale retry could wake later.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(SessionCoordinatorTest, RetryDelayStopsGrowingAtItsCap)
{
    end.state().otherwise = false;
    const auto lease = reserve();
    // A deadline already in the past starts the first run inside this call, so the gaps measured
    // below are all retry delays.
    coordinator->parkServerSession(lease.id, clock.now().addSecs(-1));
    ASSERT_EQ(end.runs(), 1);
    std::vector<qint64> gaps;
    QDateTime last = clock.now();
    // Each step jumps straight to the next retry. The delay doubles from 30 s to 240 s; the next
    // doubling would be 480 s, so the cap of 300 s applies from the fifth gap on. Seven retries
    // plus the first run make 8.
    for (int attempt = 0; attempt < 7 && clock.advanceToNextDeadline(); ++attempt) {
        gaps.push_back(last.secsTo(clock.now()));
        last = clock.now();
    }
    EXPECT_EQ(gaps, (std::vector<qint64>{30, 60, 120, 240, 300, 300, 300}));
    EXPECT_EQ(end.runs(), 8);
    EXPECT_EQ(coordinator->serverSession()->id, lease.id);
}

TEST_F(SessionCoordinatorTest, DetachedEndJoinsTheRunningOperation)
{
    end.state().hold = true;
    const auto lease = reserve();
    // The end is suspended until the test answers, so it is started without waiting; running it
    // synchronously here could never finish.
    Started<bool> direct(coordinator->endServerSession(lease));
    const auto operation = coordinator->endOperation();
    ASSERT_TRUE(operation.has_value());

    auto detached = coordinator->endServerSessionDetached(lease);
    ASSERT_TRUE(detached.has_value());
    EXPECT_EQ(coordinator->endOperation(), operation) << "joined, not replaced";
    EXPECT_FALSE(detached->isDone());
    // One answer settles both callers, and they share the failure just as they would share a
    // success.
    end.answer(false);
    EXPECT_TRUE(detached->isDone());
    EXPECT_FALSE(direct.value());
    EXPECT_EQ(end.runs(), 1);
}

TEST_F(SessionCoordinatorTest, AnEndThatOutlivesItsLeaseLeavesTheNextLeaseAlone)
{
    end.state().hold = true;
    const auto first = reserve();
    Started<bool> firstEnd(coordinator->endServerSession(first));

    // While it runs, parking is silently refused.
    coordinator->parkServerSession(first.id, inParking());
    EXPECT_TRUE(coordinator->serverSession()->phase.isActive());
    EXPECT_FALSE(coordinator->hasExpiryTask());

    // Releasing forgets the operation but does not stop it, so the first end is still waiting for
    // its answer when the second lease arrives.
    coordinator->releaseServerSession(first.id);
    EXPECT_FALSE(coordinator->endOperation().has_value());
    const auto second = reserve(QStringLiteral("session-2"));
    Started<bool> secondEnd(coordinator->endServerSession(second));
    const auto secondOperation = coordinator->endOperation();
    ASSERT_TRUE(secondOperation.has_value());

    // Answers go to the oldest suspended run, so this one belongs to the released lease and must
    // not clear the state of `second`.
    end.answer(true); // the first lease's end
    EXPECT_TRUE(firstEnd.value());
    EXPECT_EQ(coordinator->endOperation(), secondOperation);
    EXPECT_EQ(coordinator->serverSession(), second);
    // The quarantine is already set while an end is running, and the late finish of the first end
    // must not lift it.
    EXPECT_EQ(coordinator->expiryQuarantineLeaseID(), second.id);

    end.answer(true);
    EXPECT_TRUE(secondEnd.value());
    EXPECT_FALSE(coordinator->serverSession().has_value());
}

TEST_F(SessionCoordinatorTest, EndUsesTheActionRegisteredWhenItBegan)
{
    end.state().hold = true;
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    const auto operation = coordinator->beginEndOperation(lease.id);
    ASSERT_TRUE(operation.has_value());
    EXPECT_FALSE(coordinator->hasExpiryTask()) << "beginning an end cancels the deadline";

    // A reservation of a fresh lease after a release brings its own action; the running end keeps its own.
    coordinator->releaseServerSession(lease.id);
    // A separate script gives the new lease its own run count, which shows whether the old end
    // ever reached the wrong action.
    ScriptedEnd other;
    const auto next = coordinator->reserveServerSession(gfn, QStringLiteral("next"), other.actions());
    end.answer(true);
    // The operation has finished and its lease is gone, yet awaiting it still yields its result.
    EXPECT_TRUE(runSync(coordinator->awaitEndOperation(*operation, lease)));
    EXPECT_EQ(other.runs(), 0);
    EXPECT_EQ(coordinator->serverSession(), next);
}

} // namespace
} // namespace veltrana::testing
