/*
 * These tests follow a server session lease through its life: reserved, parked with a deadline,
 * adopted again or ended, and released. They also cover the local peer that can be bound to a
 * lease and the conflicts thrown when a request does not fit the current state. Parking arms an
 * expiry wait on the virtual clock, adoption and release cancel it, and reaching the deadline
 * begins the end action. Since `serverSession()` reflects the current phase, tests take a new copy
 * after parking before they compare leases.
 */
#include "SessionCoordinatorFixture.h"
#include "SignalCounter.h"

#include "tests/support/TaskTesting.h"

namespace veltrana::testing {
namespace {

using Kind = CloudSessionConflict::Kind;

TEST_F(SessionCoordinatorTest, StreamLeftAndResumedBeforeTheDeadlineKeepsItsServerSession)
{
    const auto lease = reserve();
    EXPECT_TRUE(lease.phase.isActive());
    EXPECT_EQ(coordinator->serverSession(), lease);

    const QUuid peerID = QUuid::createUuid();
    const auto peer = coordinator->attachLocalPeer(gfn, peerID);
    // The peer is bound to the lease because both are for the same service; that binding is what
    // makes parking detach it.
    EXPECT_EQ(peer.serverSessionLeaseID, lease.id);

    const QDateTime deadline = inParking();
    coordinator->parkServerSession(lease.id, deadline);
    EXPECT_EQ(coordinator->serverSession()->phase, CloudServerSessionPhase::parked(deadline));
    EXPECT_FALSE(coordinator->localPeerLease().has_value()) << "parking detaches the peer of the lease";
    EXPECT_TRUE(coordinator->hasExpiryTask());

    // One second before the 110 s deadline, so the adoption is still in time.
    clock.advance(std::chrono::seconds(109));
    const auto adopted = coordinator->adoptServerSession(gfn, QStringLiteral("session-1"), std::nullopt);
    EXPECT_EQ(adopted.id, lease.id);
    EXPECT_TRUE(adopted.phase.isActive());
    EXPECT_FALSE(coordinator->hasExpiryTask());

    clock.advance(std::chrono::seconds(60)); // well past the old deadline
    // Gives a wrongly surviving expiry wait the chance to run before the checks that nothing
    // happened.
    drainEvents();
    EXPECT_EQ(end.runs(), 0);
    EXPECT_EQ(coordinator->serverSession(), adopted);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    coordinator->releaseServerSession(lease.id);
    EXPECT_FALSE(coordinator->serverSession().has_value());
    EXPECT_FALSE(coordinator->serverSessionActions().has_value());
    EXPECT_EQ(end.runs(), 0) << "release never runs the end action";
}

TEST_F(SessionCoordinatorTest, ParkedLeaseIsEndedOnceAtItsDeadlineHoweverManyAsk)
{
    // Holding the end open keeps it running while the calls below arrive, so each of them has to
    // join it or be refused.
    end.state().hold = true;
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());

    clock.advance(parking);
    ASSERT_EQ(end.runs(), 1);
    const auto parked = *coordinator->serverSession();
    EXPECT_EQ(coordinator->serverSessionPendingEnd(), parked);
    // The lease is still held, but once its end has begun it is no longer offered for reuse.
    EXPECT_FALSE(coordinator->reusableServerSession().has_value());

    // Five askers meet the running end here: two direct calls, a detached one, the automatic
    // expiry check and a reservation. The run count must stay at 1.
    Started<bool> first(coordinator->endServerSession(parked));
    Started<bool> second(coordinator->endServerSession(parked));
    auto detached = coordinator->endServerSessionDetached(parked);
    ASSERT_TRUE(detached.has_value());
    coordinator->endExpiredServerSessionIfNeeded();
    const auto reserveConflict = conflictOf([&] { reserve(QStringLiteral("other")); });
    const auto attachConflict = conflictOf([&] { coordinator->attachLocalPeer(gfn, QUuid::createUuid()); });
    EXPECT_EQ(end.runs(), 1);
    ASSERT_TRUE(reserveConflict && attachConflict);
    EXPECT_EQ(*reserveConflict, CloudSessionConflict::serverSessionAlreadyReserved(parked));
    EXPECT_EQ(attachConflict->kind(), Kind::serverSessionLeaseNotOwned);

    // The shared task is passed by value so that the coroutine frame holds its own copy while it
    // is suspended.
    auto awaitDetached = [](SharedTask<bool> task) -> QCoro::Task<bool> { co_return co_await task; };
    Started<bool> late(awaitDetached(*detached));
    // A single answer completes the direct waiters and the one that joined through the shared
    // task, and then the lease is released.
    end.answer(true);
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_TRUE(late.value());
    EXPECT_EQ(end.runs(), 1);
    EXPECT_FALSE(coordinator->serverSession().has_value());
    EXPECT_FALSE(coordinator->endOperation().has_value());
    EXPECT_FALSE(coordinator->expiryQuarantineLeaseID().has_value());
    EXPECT_FALSE(coordinator->serverSessionPendingEnd().has_value());
}

// Time that only moves when the test says, with a sleep that never wakes: the expiry wait never
// runs, so a reservation or adoption is the first to see the deadline.
class SleeplessSessionCoordinatorTest : public SessionCoordinatorTest
{
protected:
    // Replaces the coordinator built by the base fixture, since the time source is handed over at
    // construction. The test also calls this directly to start again with an empty coordinator.
    void SetUp() override
    {
        TimeSource time = clock.timeSource();
        // Reads the member at each call, so assigning to `now` moves the time without waking
        // anything.
        time.now = [this] { return now; };
        time.sleep = [](std::chrono::milliseconds, CancellationToken token) -> QCoro::Task<void> {
            // Nobody sets this result, so the sleep can end only through cancellation. Passing the
            // token on matters: without it a cancelled expiry wait would stay suspended.
            const AsyncResult<void> never;
            co_await never.wait(std::move(token));
        };
        coordinator = std::make_unique<CloudSessionCoordinator>(time);
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(SleeplessSessionCoordinatorTest, ReservingOrAdoptingAtOrAfterTheDeadlineEndsTheParkedLease)
{
    struct Case
    {
        const char *name;
        qint64 secondsAfterPark;
        bool adopt;
    };
    // With parking at 110 s, the first case has the time equal to the deadline, which already
    // counts as expired; the second is one second past it.
    const Case cases[] = {
        {"adopt exactly at the deadline", 110, true},
        {"reserve a second after it", 111, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case needs a coordinator without a lease and a script whose run count starts at
        // zero.
        SetUp();
        end = ScriptedEnd();
        end.state().hold = true;
        const auto lease = reserve();
        coordinator->parkServerSession(lease.id, now.addSecs(parking.count()));
        const auto parked = *coordinator->serverSession();
        // Moves time only. No end has begun yet, so the request below is what discovers the
        // expiry.
        now = now.addSecs(testCase.secondsAfterPark);

        // Even the adoption gets the already-reserved conflict here, not the
        // unavailable-for-adoption one, because the parked lease has expired and is being ended.
        const auto conflict = conflictOf([&] {
            if (testCase.adopt)
                coordinator->adoptServerSession(gfn, lease.serverSessionID, std::nullopt);
            else
                reserve(QStringLiteral("fresh"));
        });
        ASSERT_TRUE(conflict);
        EXPECT_EQ(*conflict, CloudSessionConflict::serverSessionAlreadyReserved(parked));
        EXPECT_EQ(end.runs(), 1) << "the refusal already began the end";
        EXPECT_EQ(coordinator->serverSessionPendingEnd(), parked);

        // Once the end succeeds the lease is gone, so a later reservation would no longer meet it.
        end.answer(true);
        EXPECT_FALSE(coordinator->serverSession().has_value());
        EXPECT_FALSE(coordinator->serverSessionPendingEnd().has_value());
    }
}

TEST_F(SessionCoordinatorTest, EveryRefusalIsAConflictThatChangesNothing)
{
    // Compares whole values, so a changed phase or binding is noticed as well as a lost lease.
    const auto expectUnchanged = [this](const OptionalServerSessionLease &lease, const OptionalLocalPeerLease &peer) {
        EXPECT_EQ(coordinator->serverSession(), lease);
        EXPECT_EQ(coordinator->localPeerLease(), peer);
    };

    // Adoption without a lease.
    auto conflict = conflictOf([&] { coordinator->adoptServerSession(gfn, QStringLiteral("s"), std::nullopt); });
    EXPECT_EQ(conflict->kind(), Kind::serverSessionUnavailableForAdoption);

    // From here the coordinator holds an active lease and a bound peer, which the first group of
    // refusals must leave untouched.
    const auto lease = reserve();
    const auto peer = coordinator->attachLocalPeer(gfn, QUuid::createUuid());

    struct Case
    {
        const char *name;
        std::function<void()> action;
        CloudSessionConflict expected;
    };
    // The conflicts carry the lease or peer that stands in the way, so the expected values have to
    // be built from the ones held now.
    const Case cases[] = {
        {"second reservation", [&] { reserve(QStringLiteral("s2")); },
         CloudSessionConflict::serverSessionAlreadyReserved(lease)},
        {"adopt an active lease", [&] { coordinator->adoptServerSession(gfn, lease.serverSessionID, std::nullopt); },
         CloudSessionConflict::serverSessionUnavailableForAdoption()},
        {"second peer", [&] { coordinator->attachLocalPeer(gfn, QUuid::createUuid()); },
         CloudSessionConflict::localPeerAlreadyAttached(peer)},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        conflict = conflictOf(testCase.action);
        ASSERT_TRUE(conflict);
        EXPECT_EQ(*conflict, testCase.expected);
        EXPECT_STREQ(conflict->what(), "Another cloud session is already active.");
        EXPECT_EQ(CloudSessionConflict::localizationKey(), QStringLiteral("cloud_session_in_use"));
        expectUnchanged(lease, peer);
    }

    // Removes the peer explicitly, so the parked cases start from a lease with no peer.
    coordinator->detachLocalPeer(peer.id);
    coordinator->parkServerSession(lease.id, inParking());
    const auto parked = *coordinator->serverSession();
    // Adoption needs the same service and exactly the same session id: "session-1/" is refused
    // just like "session-2". A peer of another service is refused as well, because the parked
    // lease still occupies the coordinator.
    const Case parkedCases[] = {
        {"reserve over a parked lease", [&] { reserve(QStringLiteral("s2")); },
         CloudSessionConflict::serverSessionAlreadyReserved(parked)},
        {"adopt another server session",
         [&] { coordinator->adoptServerSession(gfn, QStringLiteral("session-2"), std::nullopt); },
         CloudSessionConflict::serverSessionUnavailableForAdoption()},
        {"adopt with a trailing slash",
         [&] { coordinator->adoptServerSession(gfn, lease.serverSessionID + QLatin1Char('/'), std::nullopt); },
         CloudSessionConflict::serverSessionUnavailableForAdoption()},
        {"adopt for another service",
         [&] { coordinator->adoptServerSession(xbox, lease.serverSessionID, std::nullopt); },
         CloudSessionConflict::serverSessionUnavailableForAdoption()},
        {"peer of another service", [&] { coordinator->attachLocalPeer(xbox, QUuid::createUuid()); },
         CloudSessionConflict::serverSessionAlreadyReserved(parked)},
    };
    for (const auto &testCase : parkedCases) {
        SCOPED_TRACE(testCase.name);
        conflict = conflictOf(testCase.action);
        ASSERT_TRUE(conflict);
        EXPECT_EQ(*conflict, testCase.expected);
        // Still the parked value with its original deadline, and no peer may have been attached by
        // the refused call.
        expectUnchanged(parked, std::nullopt);
    }
    EXPECT_TRUE(coordinator->hasExpiryTask()) << "a refused adoption leaves the deadline armed";
}

TEST_F(SessionCoordinatorTest, PeersAttachToTheLeaseOfTheirServiceOnly)
{
    // Without a lease for its service a peer may still attach; it simply carries no lease id.
    const auto unbound = coordinator->attachLocalPeer(xbox, QUuid::createUuid());
    EXPECT_FALSE(unbound.serverSessionLeaseID.has_value());

    // The lease is for one service and the peer for another, so neither the reservation nor the
    // release may bind or remove it.
    const auto lease = reserve(); // a reservation does not touch the peer
    EXPECT_EQ(coordinator->localPeerLease(), unbound);
    coordinator->releaseServerSession(lease.id);
    EXPECT_EQ(coordinator->localPeerLease(), unbound) << "a peer bound to no lease survives a release";

    // An unknown id is ignored, so a late detach from an old peer cannot remove the current one.
    coordinator->detachLocalPeer(QUuid::createUuid());
    EXPECT_EQ(coordinator->localPeerLease(), unbound);
    coordinator->detachLocalPeer(unbound.id);
    EXPECT_FALSE(coordinator->localPeerLease().has_value());
}

TEST_F(SessionCoordinatorTest, ReleaseClearsEverythingOfItsLeaseAndNothingForAnotherID)
{
    // A failing end leaves the most state behind: the lease, its quarantine and a scheduled retry.
    // Release then has to clear all of it.
    end.state().otherwise = false;
    const auto lease = reserve();
    coordinator->attachLocalPeer(gfn, QUuid::createUuid());

    // Both calls name a lease that is not held. They are ignored without a conflict, and the peer
    // stays attached because no parking took place.
    coordinator->releaseServerSession(QUuid::createUuid());
    coordinator->parkServerSession(QUuid::createUuid(), inParking());
    EXPECT_EQ(coordinator->serverSession(), lease);
    EXPECT_TRUE(coordinator->localPeerLease().has_value());

    coordinator->parkServerSession(lease.id, inParking());
    EXPECT_FALSE(runSync(coordinator->endServerSession(*coordinator->serverSession())));
    ASSERT_TRUE(coordinator->expiryQuarantineLeaseID().has_value());
    EXPECT_TRUE(coordinator->hasExpiryTask()); // the retry of the failed end

    coordinator->releaseServerSession(lease.id);
    EXPECT_FALSE(coordinator->serverSession().has_value());
    EXPECT_FALSE(coordinator->serverSessionActions().has_value());
    EXPECT_FALSE(coordinator->endOperation().has_value());
    EXPECT_FALSE(coordinator->expiryQuarantineLeaseID().has_value());
    EXPECT_FALSE(coordinator->hasExpiryTask());
    // Far beyond the 30 s of the first retry, so a retry that survived the release would raise the
    // count to 2.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(end.runs(), 1);
}

TEST_F(SessionCoordinatorTest, ReParkingMovesTheDeadlineAndAPastDeadlineEndsAtOnce)
{
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    // Re-parking at 50 s sets the deadline to 50 + 110 = 160 s. At 150 s the old deadline of 110 s
    // has passed without effect, and the last 10 s reach the new one.
    clock.advance(std::chrono::seconds(50));
    coordinator->parkServerSession(lease.id, inParking()); // now due at 160 s
    clock.advance(std::chrono::seconds(100));
    EXPECT_EQ(end.runs(), 0) << "the first deadline no longer counts";
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(end.runs(), 1);
    EXPECT_FALSE(coordinator->serverSession().has_value());

    const auto second = reserve();
    // A deadline one second ago needs no clock movement: the end runs inside this call and the
    // default success releases the lease.
    coordinator->parkServerSession(second.id, clock.now().addSecs(-1));
    EXPECT_EQ(end.runs(), 2);
    EXPECT_FALSE(coordinator->serverSession().has_value());
}

TEST_F(SessionCoordinatorTest, AdoptionKeepsOrReplacesTheEndAction)
{
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    // Passing no actions keeps the end action from the reservation, so the first script counts the
    // run.
    coordinator->adoptServerSession(gfn, lease.serverSessionID, std::nullopt);
    EXPECT_TRUE(runSync(coordinator->endServerSession(*coordinator->serverSession())));
    EXPECT_EQ(end.runs(), 1);

    const auto next = reserve();
    coordinator->parkServerSession(next.id, inParking());
    ScriptedEnd replacement;
    // Actions given at adoption replace the earlier ones: the first script stays at 1 and the
    // replacement takes the run.
    coordinator->adoptServerSession(gfn, next.serverSessionID, replacement.actions());
    EXPECT_TRUE(runSync(coordinator->endServerSession(*coordinator->serverSession())));
    EXPECT_EQ(end.runs(), 1);
    EXPECT_EQ(replacement.runs(), 1);
}

TEST_F(SessionCoordinatorTest, ObservedFieldsNotifyOnRealChangesOnly)
{
    // The counters are connected before the first reservation, so they see every change from the
    // empty state on.
    SignalCounter leaseChanges(coordinator.get(), &CloudSessionCoordinator::serverSessionChanged);
    SignalCounter endChanges(coordinator.get(), &CloudSessionCoordinator::endOperationChanged);
    SignalCounter quarantineChanges(coordinator.get(), &CloudSessionCoordinator::expiryQuarantineLeaseIDChanged);

    const auto lease = reserve();
    const QDateTime deadline = inParking();
    coordinator->parkServerSession(lease.id, deadline);
    coordinator->parkServerSession(lease.id, deadline); // same value: no notification
    // One for the reservation and one for the first park; the repeated park adds none.
    EXPECT_EQ(leaseChanges.count(), 2);
    EXPECT_EQ(quarantineChanges.count(), 0);

    EXPECT_TRUE(runSync(coordinator->endServerSession(*coordinator->serverSession())));
    // The third change is the release that follows the successful end.
    EXPECT_EQ(leaseChanges.count(), 3);
    EXPECT_EQ(quarantineChanges.count(), 2); // set when the end began, cleared by the release
    EXPECT_GE(endChanges.count(), 2); // begun and cleared; every write counts
}

TEST_F(SessionCoordinatorTest, DestroyingTheCoordinatorStopsTheDeadlineButNotARunningEnd)
{
    const auto lease = reserve();
    coordinator->parkServerSession(lease.id, inParking());
    // Destruction cancels the expiry wait, and the cancelled sleep needs the event loop to leave
    // the clock, hence the drain before counting sleepers.
    coordinator.reset();
    drainEvents();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(end.runs(), 0);

    coordinator = std::make_unique<CloudSessionCoordinator>(clock.timeSource());
    end.state().hold = true;
    const auto second = reserve();
    // The end is already suspended in its action when the coordinator goes away, so its completion
    // must not depend on the coordinator still existing.
    Started<bool> ending(coordinator->endServerSession(second));
    coordinator.reset();
    end.answer(true);
    EXPECT_TRUE(ending.value()) << "the waiter still learns the outcome";
}

} // namespace
} // namespace veltrana::testing
