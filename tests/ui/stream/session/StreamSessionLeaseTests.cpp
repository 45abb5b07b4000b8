/*
 * Checks how a start attempt treats the one server-session lease and the local peer that the
 * coordinator hands out. The tests put a lease in place first, run or interrupt an attempt, and
 * then compare the coordinator's state with what the fakes recorded. The later groups check that
 * an attempt which has been cancelled, replaced or left changes nothing more, and that an open
 * overlay pauses input. Where timing matters, a test holds an answer back, makes the attempt
 * stale, and only then releases the answer.
 */
#include "tests/ui/stream/session/StreamSessionFixture.h"

#include "VeltranaPhone/localization/Localization.h"

#include <gtest/gtest.h>

namespace veltrana::testing {
namespace {

QString inUse()
{
    return localizedString(QStringLiteral("cloud_session_in_use"));
}

// ---- The held session ------------------------------------------------------------------------

TEST(StreamSessionHeldLease, aHeldLeaseOfAnotherSessionIsEndedFirstAndMarkedStopped)
{
    StreamSessionFixture f;
    // Reserved under the provider the screen itself uses, so the start has to end this lease
    // before it can take one for S-new.
    f.parkedLease(QStringLiteral("S-old"));
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.start();
    EXPECT_TRUE(f.hasPhase(LoadingPhase::Kind::cleaningUp));
    // The old session must come first in the list: the new one can only get the lease after the
    // old one has let it go.
    EXPECT_EQ(f.client->stopCalls.first(), QStringLiteral("S-old"));
    EXPECT_EQ(f.games->stopped, QStringList{QStringLiteral("S-old")});
    ASSERT_EQ(f.stream->connects.size(), 1);
    EXPECT_EQ(f.coordinator->serverSession()->serverSessionID, QStringLiteral("S-new"));
}

TEST(StreamSessionHeldLease, aHeldSessionThatWillNotEndFailsBeforeAnyToken)
{
    StreamSessionFixture f;
    CloudServerSessionActions actions;
    // An end action that answers false means the session is still running. The attempt then has to
    // stop with a message, before it asks for a token or creates anything.
    actions.end = []() -> QCoro::Task<bool> { co_return false; };
    f.coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("S-stuck"), std::move(actions));
    f.start();
    EXPECT_EQ(f.stream->failures, QStringList{localizedString(QStringLiteral("previous_session_still_active"))});
    EXPECT_EQ(f.account->tokenRequests, 0);
    EXPECT_TRUE(f.games->stopped.isEmpty());
}

TEST(StreamSessionHeldLease, anotherServicesLeaseIsLeftAlone)
{
    StreamSessionFixture f;
    // The provider makes the difference here. The clean-up passes over a lease of another service,
    // so the attempt gets as far as asking for its own lease and is refused there.
    f.coordinator->reserveServerSession(CloudGamingProvider::xboxCloudGaming, QStringLiteral("X-1"), {});
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.start();
    EXPECT_FALSE(f.hasPhase(LoadingPhase::Kind::cleaningUp));
    // The new session cannot have the one lease while the other service holds it.
    EXPECT_EQ(f.stream->failures, QStringList{inUse()});
}

TEST(StreamSessionHeldLease, anAttemptThatGoesStaleWhileTheHeldSessionEndsLeavesTheGamesModelAlone)
{
    StreamSessionFixture f;
    // Keeps the end action suspended, so that the test can choose what happens between the start
    // of the clean-up and its answer.
    AsyncResult<bool> ending;
    CloudServerSessionActions actions;
    actions.end = [ending]() -> QCoro::Task<bool> { co_return co_await ending.wait(); };
    f.coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("S-old"), std::move(actions));
    StreamViewSession &screen = f.make();
    screen.begin();
    drainEvents();
    ASSERT_EQ(screen.loadingPhase(), LoadingPhase::cleaningUp());
    // Leaving has to come before the answer. The end then succeeds, but for an attempt that is no
    // longer current, so S-old is not marked as stopped and no token is requested.
    screen.handleDisappear();
    ending.setValue(true);
    drainEvents();
    EXPECT_TRUE(screen.currentAttempt().isDone());
    EXPECT_TRUE(f.games->stopped.isEmpty());
    EXPECT_EQ(f.account->tokenRequests, 0);
}

// Resuming must never delete the session it resumes: the parked lease of that very session is
// adopted, not ended.
TEST(StreamSessionHeldLease, resumingTheParkedSessionAdoptsItsLeaseInsteadOfEndingIt)
{
    // The two ways to come back to a session. Each must take over the parked lease; they differ
    // only in where the screen learns of S-left.
    struct Case
    {
        const char *name;
        bool direct;
        bool saved;
    };
    for (const Case &c : {Case{"direct reconnect", true, false}, Case{"saved session", false, true}}) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        const CloudServerSessionLease parked = f.parkedLease(QStringLiteral("S-left"));
        if (c.direct)
            f.parts.directSession = sessionWith(QStringLiteral("S-left"), 2);
        if (c.saved) {
            SavedSessionRecord record;
            record.sessionId = QStringLiteral("S-left");
            record.serverIp = QStringLiteral("10.0.0.5");
            // The same app as the fixture's game. With another app the saved session would be
            // stopped instead of resumed.
            record.appId = QStringLiteral("100013311");
            record.base = QStringLiteral("https://base.example");
            f.games->record = record;
        }
        f.start();
        EXPECT_FALSE(f.hasPhase(LoadingPhase::Kind::cleaningUp));
        EXPECT_TRUE(f.client->stopCalls.isEmpty()) << "the resumed session was deleted";
        EXPECT_TRUE(f.games->stopped.isEmpty());
        const auto lease = f.coordinator->serverSession();
        ASSERT_TRUE(lease);
        // Comparing the identifiers is what proves the adoption: a lease that was ended and
        // reserved again for the same session would show the same session id.
        EXPECT_EQ(lease->id, parked.id) << "the parked lease was replaced, not adopted";
        EXPECT_TRUE(lease->phase.isActive());
        ASSERT_EQ(f.stream->connects.size(), 1);
        EXPECT_EQ(f.stream->connects.first().sessionId, QStringLiteral("S-left"));
        // No creation is scripted either, so an attempt that fell back to a new session could not
        // connect.
        EXPECT_TRUE(f.client->createCalls.isEmpty());
    }
}

// ---- Conflicts of the one server-session lease -----------------------------------------------

TEST(StreamSessionLeaseConflicts, eachRefusalEndsTheAttemptWithTheSameText)
{
    // `arrange` runs on a fresh fixture before the screen exists, so it can set `parts` as well as
    // the coordinator. `ownedSessionStopped` tells whether the session that the attempt obtained
    // must be stopped again.
    struct Case
    {
        const char *name;
        std::function<void(StreamSessionFixture &)> arrange;
        bool conflict;
        bool ownedSessionStopped;
    };
    const QList<Case> cases{
        {"new session while another service's lease is held",
         [](StreamSessionFixture &f) {
             f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
             CloudServerSessionActions keep;
             keep.end = []() -> QCoro::Task<bool> { co_return false; };
             // The lease has the same session id as the new session but another provider. It is
             // still a conflict, so a matching id alone does not let the attempt take it over.
             f.coordinator->reserveServerSession(CloudGamingProvider::xboxCloudGaming, QStringLiteral("S-1"), std::move(keep));
         },
         true, true},
        {"claimed session while another session's lease is active",
         [](StreamSessionFixture &f) {
             ActiveSessionInfo listed;
             listed.sessionId = QStringLiteral("S-2");
             listed.serverIp = QStringLiteral("10.2.2.2");
             f.parts.existingSession = listed;
             f.coordinator->reserveServerSession(CloudGamingProvider::xboxCloudGaming, QStringLiteral("X-9"), {});
         },
         true, true},
        {"local peer already attached by another stream",
         [](StreamSessionFixture &f) {
             f.client->creates.push_back(sessionWith(QStringLiteral("S-3"), 2));
             // Here the server lease is free and the refusal comes from the local peer, which a
             // random stream identifier already occupies.
             f.coordinator->attachLocalPeer(CloudGamingProvider::riRodavNow, QUuid::createUuid());
         },
         true, true},
        {"no conflict", [](StreamSessionFixture &f) { f.client->creates.push_back(sessionWith(QStringLiteral("S-4"), 2)); },
         false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamSessionFixture f;
        c.arrange(f);
        f.start();
        if (c.conflict) {
            EXPECT_EQ(f.stream->failures, QStringList{inUse()});
            EXPECT_TRUE(f.stream->connects.isEmpty());
        } else {
            EXPECT_TRUE(f.stream->failures.isEmpty());
            EXPECT_EQ(f.stream->connects.size(), 1);
        }
        // A refused attempt must not leave its session running on the server, so a stop is
        // expected exactly in the cases with a conflict. Only the presence of a stop is checked,
        // not its session id.
        EXPECT_EQ(!f.client->stopCalls.isEmpty(), c.ownedSessionStopped);
    }
}

TEST(StreamSessionLeaseConflicts, anExpiredParkedLeaseIsEndedAndTheNextAttemptSucceeds)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-new"), 2));
    f.client->creates.push_back(sessionWith(QStringLiteral("S-newer"), 2));
    // Builds the screen without starting it, so the lease below expires before there is any
    // attempt that could clean it up.
    f.make();
    // Parked with a deadline already behind, and not quarantined: the clean-up at the start sees
    // it as reusable, but the end fails, so the lease stays when the fresh lease is asked for.
    CloudServerSessionActions actions;
    int ends = 0;
    actions.end = [&ends]() -> QCoro::Task<bool> {
        ++ends;
        co_return true;
    };
    const auto lease = f.coordinator->reserveServerSession(CloudGamingProvider::riRodavNow, QStringLiteral("S-old"),
                                                           std::move(actions));
    f.coordinator->parkServerSession(lease.id, f.clock.now().addSecs(1));
    // The lease is parked for one second and the clock moves two, so its deadline has passed. The
    // end runs as a coroutine, so the loop below gives it time to finish.
    f.clock.advance(std::chrono::seconds(2));
    f.runUntil([&] { return !f.coordinator->serverSession(); });
    EXPECT_EQ(ends, 1) << "the expired lease ends on its own";
    f.screen->begin();
    f.runAttempt();
    EXPECT_TRUE(f.stream->failures.isEmpty());
    EXPECT_EQ(f.stream->connects.size(), 1);
}

TEST(StreamSessionLeaseConflicts, leavingReleasesOnlyTheLocalPeerAndAReleaseWithoutLeaseKeepsIt)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    StreamViewSession &screen = f.start();
    ASSERT_TRUE(screen.localPeerLease());
    ASSERT_TRUE(screen.serverSessionLease());
    // Giving up the server lease also releases the local peer that was attached under it, so both
    // are gone afterwards.
    screen.releaseServerSessionLease();
    EXPECT_FALSE(f.coordinator->serverSession());
    EXPECT_FALSE(f.coordinator->localPeerLease());
    // Now without a server lease: attaching again and releasing leaves the peer in place.
    ASSERT_TRUE(screen.attachLocalPeerLease());
    // With no server lease to release, this call must not touch the peer. Only the explicit
    // release below removes it.
    screen.releaseServerSessionLease();
    EXPECT_TRUE(f.coordinator->localPeerLease());
    screen.releaseLocalPeerLease();
    EXPECT_FALSE(f.coordinator->localPeerLease());
}

TEST(StreamSessionLeaseConflicts, theEndActionMarksTheSessionStoppedOnlyForTheSameAccount)
{
    for (const bool switchAccount : {false, true}) {
        SCOPED_TRACE(switchAccount ? "account switched" : "same account");
        StreamSessionFixture f;
        f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
        f.start();
        if (switchAccount)
            f.account->signedIn->user.userId = QStringLiteral("user-2");
        const auto lease = f.coordinator->serverSession();
        ASSERT_TRUE(lease);
        const bool ended = runSync(f.coordinator->endServerSession(*lease));
        EXPECT_TRUE(ended);
        EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-1")});
        EXPECT_EQ(f.games->stoppedForAccount.size(), switchAccount ? 0 : 1);
    }
}

TEST(StreamSessionLeaseConflicts, aParkedLeaseStillEndsItsSessionAfterTheScreenAndItsOrchestratorAreGone)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 2));
    f.start();
    const auto lease = f.coordinator->serverSession();
    ASSERT_TRUE(lease);
    // The lease must be able to end the session on its own: everything its end action needs has to
    // be kept alive by the action, not by the screen.
    f.coordinator->parkServerSession(lease->id, f.clock.now().addSecs(110));
    f.screen->handleDisappear();
    f.screen.reset();
    // `parts` holds a second reference to the orchestrator, so both have to be dropped.
    f.parts.orchestrator.reset();
    f.orchestrator.reset();
    // One second short of the 110 for which the lease is parked, so nothing may have been stopped
    // yet. Two more seconds make 111 and pass the deadline.
    f.clock.advance(std::chrono::seconds(109));
    drainEvents();
    EXPECT_TRUE(f.client->stopCalls.isEmpty());
    f.clock.advance(std::chrono::seconds(2));
    f.runUntil([&] { return !f.coordinator->serverSession(); });
    EXPECT_EQ(f.client->stopCalls, QStringList{QStringLiteral("S-1")}) << "the parked session ran on";
    EXPECT_FALSE(f.coordinator->serverSession());
}

// ---- Attempt currency ------------------------------------------------------------------------

TEST(StreamSessionCurrency, aStaleCallChangesNothing)
{
    StreamSessionFixture f;
    StreamViewSession &screen = f.make();
    const auto before = f.orchestrator->attemptGeneration();
    CancellationSource cancelled;
    cancelled.cancel();
    // Tests one condition at a time: this call has the current generation but a cancelled token,
    // the next one a live token but a generation that does not match. Either must be enough to
    // turn the call away.
    runSync(screen.startSession(screen.attemptState().generation, cancelled.token()));
    runSync(screen.startSession(screen.attemptState().generation + 7, {}));
    EXPECT_EQ(f.orchestrator->attemptGeneration(), before);
    EXPECT_EQ(f.stream->disconnects, 0);
    EXPECT_EQ(f.account->tokenRequests, 0);
}

TEST(StreamSessionCurrency, aRestartDuringAClaimLeavesOnlyTheNewestAttemptStanding)
{
    StreamSessionFixture f;
    ActiveSessionInfo listed;
    listed.sessionId = QStringLiteral("S-listed");
    listed.serverIp = QStringLiteral("10.1.1.1");
    f.parts.existingSession = listed;
    AsyncResult<SessionInfo> firstClaim;
    // Only the first claim is held. Claims of later attempts find the queue empty and are answered
    // ready at once, so the newest attempt can finish while the first is still open.
    f.service->heldClaims.push_back(firstClaim);
    StreamViewSession &screen = f.make();
    screen.begin();
    drainEvents();
    ASSERT_EQ(f.service->claims.size(), 1);
    screen.restartAttempt();
    screen.restartAttempt();
    f.runAttempt();
    // The late answer arrives after the newest attempt has connected. If the first attempt still
    // acted on it, there would be a second connect.
    firstClaim.setValue(sessionWith(QStringLiteral("S-listed"), 2));
    drainEvents();
    EXPECT_EQ(f.stream->connects.size(), 1) << "only the newest attempt connects";
    EXPECT_TRUE(f.stream->failures.isEmpty());
}

TEST(StreamSessionCurrency, leavingDuringThePollStopsBeforeTheHandOff)
{
    StreamSessionFixture f;
    f.client->creates.push_back(sessionWith(QStringLiteral("S-1"), 1, 3, 1));
    // The session never becomes ready, so the attempt keeps polling until the screen is left.
    f.client->poll = [](const QString &id, int) { return sessionWith(id, 1, 2, 1); };
    StreamViewSession &screen = f.make();
    screen.begin();
    f.runUntil([&] { return f.client->pollCalls.size() >= 2; });
    screen.handleDisappear();
    f.runUntil([&] { return screen.currentAttempt().isDone(); });
    EXPECT_TRUE(screen.currentAttempt().isDone());
    EXPECT_EQ(f.games->recentlyPlayed, 0);
    EXPECT_TRUE(f.stream->connects.isEmpty());
    EXPECT_TRUE(f.stream->failures.isEmpty());
    // Remembered after the attempt has ended; moving the clock on must not bring a further poll
    // that changes it.
    const LoadingPhase shown = screen.loadingPhase();
    f.clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(screen.loadingPhase(), shown) << "a late poll moved the phase of a screen that left";
}

// ---- Overlays --------------------------------------------------------------------------------

TEST(StreamSessionOverlays, anOpenOverlayPausesInputAndTheSameStateWritesNothingTwice)
{
    StreamSessionFixture f;
    StreamViewSession &screen = f.make();
    screen.setOverlay(StreamOverlayState::pauseMenu);
    EXPECT_TRUE(f.stream->paused);
    screen.setOverlay(StreamOverlayState::pauseMenu);
    // The repeated state sets the pause only once, yet asks for an update both times: one write,
    // two updates.
    EXPECT_EQ(f.stream->pauseWrites, 1);
    EXPECT_EQ(f.stream->pauseUpdates, 2);
    screen.setOverlay(StreamOverlayState::none);
    EXPECT_FALSE(f.stream->paused);
}

} // namespace
} // namespace veltrana::testing
