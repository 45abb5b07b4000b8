/*
 * Drives startAttempt through success, sharing, refusal, failure, cancellation and destruction,
 * using a scripted client whose replies each test completes by hand. A start needs the token of
 * the current attempt, and newAttempt or resetAttempts makes earlier tokens stale. Work completes
 * through the event loop, so a test sets a reply, drains events and then reads the result. A
 * session that arrives for an ended attempt is stopped on the service, while the caller sees a
 * cancellation.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"

#include "tests/gfn/session/OrchestratorTestSupport.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::createRequest;
using testing::OrchestratorFixture;
using testing::polledSession;
using testing::ProgressLog;
using testing::Started;

// GoogleTest builds a new object for each TEST_F, so the orchestrator, scripted replies and
// attempt generation start afresh in every test.
class SessionOrchestratorAttempt : public ::testing::Test, public OrchestratorFixture
{
};

TEST_F(SessionOrchestratorAttempt, ACreatedSessionIsOwnedAndReportedOnce)
{
    const auto attempt = newAttempt();
    SessionInfo created = polledSession(QStringLiteral("S1"), 1, 9);
    created.serverIp = QStringLiteral("10.0.0.2");
    // The reply is completed before the start, so one drain of the event loop is enough to finish
    // the creation.
    client->creates.pending().setValue(created);
    ProgressLog progress;
    Started<SessionInfo> started(
        orchestrator->startAttempt(createRequest(QStringLiteral("ID-TOKEN")), attempt, progress.handler()));
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_EQ(started.value().sessionId, QStringLiteral("S1"));
    // Creation makes a single report with no readiness state, even though the session carries
    // queue position 9. Queue states are reported by polling.
    EXPECT_EQ(progress.states, (QList<std::optional<SessionReadinessState>>{std::nullopt}));
    const auto handle = orchestrator->ownedStopHandle();
    // Ownership is taken as part of the start. The handle joins the request's token with the ids
    // and address of the reply, so a later stop needs nothing else from the caller.
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->sessionID, QStringLiteral("S1"));
    EXPECT_EQ(handle->token, QStringLiteral("ID-TOKEN"));
    EXPECT_EQ(handle->base, QStringLiteral("https://base.example/"));
    EXPECT_EQ(handle->serverIP, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(handle->clientID, QStringLiteral("CLIENT-S1"));
    EXPECT_EQ(handle->deviceID, QStringLiteral("DEVICE-1"));
    EXPECT_FALSE(orchestrator->isCreating());
}

TEST_F(SessionOrchestratorAttempt, TwoStartsOfOneAttemptShareOneCreation)
{
    const auto attempt = newAttempt();
    // The reply is held open so that the second start arrives while the first creation is still
    // running. With a completed reply the two might not overlap.
    auto reply = client->creates.pending();
    ProgressLog firstProgress;
    ProgressLog secondProgress;
    Started<SessionInfo> first(orchestrator->startAttempt(createRequest(), attempt, firstProgress.handler()));
    Started<SessionInfo> second(orchestrator->startAttempt(createRequest(), attempt, secondProgress.handler()));
    EXPECT_TRUE(orchestrator->isCreating());
    reply.setValue(polledSession(QStringLiteral("S1"), 1));
    testing::drainEvents();

    EXPECT_EQ(client->createCalls.size(), 1);
    EXPECT_EQ(first.value().sessionId, QStringLiteral("S1"));
    EXPECT_EQ(second.value().sessionId, QStringLiteral("S1"));
    EXPECT_EQ(firstProgress.states.size(), 1);
    // The second caller shares the result but not the reports: its handler is dropped, and
    // progress goes to the caller that began the creation.
    EXPECT_TRUE(secondProgress.states.isEmpty());
    EXPECT_FALSE(orchestrator->isCreating());
}

TEST_F(SessionOrchestratorAttempt, StartsOutsideTheCurrentAttemptFailAtOnce)
{
    struct Case
    {
        const char *name;
        std::function<SessionAttemptToken(OrchestratorFixture &)> prepare;
    };
    // The first and last cases pass the token that is current at that moment, so they fail because
    // attempts are switched off. The middle case has attempts switched on but passes a token that
    // newAttempt has replaced.
    const QList<Case> cases = {
        {"never switched on", [](OrchestratorFixture &f) { return f.orchestrator->currentAttempt(); }},
        {"token of an earlier attempt",
         [](OrchestratorFixture &f) {
             const auto old = f.newAttempt();
             f.newAttempt();
             return old;
         }},
        {"switched off",
         [](OrchestratorFixture &f) {
             f.newAttempt();
             f.orchestrator->resetAttempts(false);
             return f.orchestrator->currentAttempt();
         }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets its own fixture, because "never switched on" needs an orchestrator on
        // which no attempt was ever begun.
        OrchestratorFixture fixture;
        const auto attempt = testCase.prepare(fixture);
        ProgressLog progress;
        Started<SessionInfo> started(fixture.orchestrator->startAttempt(createRequest(), attempt, progress.handler()));
        // Events are not drained before this check, so the refusal must be complete when
        // startAttempt returns.
        ASSERT_TRUE(started.isDone());
        EXPECT_THROW(started.rethrow(), CancellationError);
        EXPECT_TRUE(fixture.client->createCalls.isEmpty());
        EXPECT_TRUE(progress.states.isEmpty());
        EXPECT_FALSE(fixture.orchestrator->isCreating());
    }
}

TEST_F(SessionOrchestratorAttempt, ASessionCreatedForAnEndedAttemptIsStoppedOnce)
{
    // The service answers after the user has left: nobody would ever poll or stop that session.
    client->honoursCancellation = false;
    // Another session is owned beforehand, to show that cleaning up the late one leaves existing
    // ownership alone.
    orchestrator->takeOwnership(polledSession(QStringLiteral("PARKED"), 2), QStringLiteral("TOKEN"));
    const auto before = orchestrator->ownedStopHandle();
    const auto attempt = newAttempt();
    ProgressLog progress;
    Started<SessionInfo> started(orchestrator->startAttempt(createRequest(QStringLiteral("ID-TOKEN")), attempt,
                                                            progress.handler()));
    // Ends the first attempt while its creation is still open. The client ignores cancellation
    // here, so the reply can still arrive later.
    newAttempt();

    SessionInfo late = polledSession(QStringLiteral("LATE"), 1);
    // The late session gets a base and an address of its own, so the checks below prove that the
    // stop goes to where that session lives and not to the default base.
    late.streamingBaseUrl = QStringLiteral("https://other-base.example/");
    late.serverIp = QStringLiteral("10.9.9.9");
    // The stop reply has to be in place before the late session is delivered, because that
    // delivery is what triggers the stop.
    client->stops.pending().setValue();
    client->creates.handedOut.first().setValue(late);
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.rethrow(), CancellationError);
    ASSERT_EQ(client->stopCalls.size(), 1);
    const auto &stop = client->stopCalls.first();
    EXPECT_EQ(stop.sessionId, QStringLiteral("LATE"));
    EXPECT_EQ(stop.token, QStringLiteral("ID-TOKEN"));
    EXPECT_EQ(stop.base, QStringLiteral("https://other-base.example/"));
    EXPECT_EQ(stop.serverIp, QStringLiteral("10.9.9.9"));
    EXPECT_EQ(stop.clientId, QStringLiteral("CLIENT-LATE"));
    EXPECT_EQ(stop.deviceId, QStringLiteral("DEVICE-1"));
    // The late session is stopped without passing through ownership, so the handle of PARKED is
    // unchanged in every field that the comparison covers.
    EXPECT_EQ(orchestrator->ownedStopHandle(), before);
    EXPECT_TRUE(progress.states.isEmpty());
    EXPECT_TRUE(orchestrator->isKnownStopped(QStringLiteral("LATE")));
}

// While the attempt is current, the service error reaches the caller with its kind and message.
// Once the attempt has ended, the same kind of error turns into a CancellationError, so the caller
// has no outdated failure to show.
TEST_F(SessionOrchestratorAttempt, CreationFailuresPassThroughOnlyWhileTheAttemptLasts)
{
    const auto attempt = newAttempt();
    client->creates.fail(CloudMatchError::sessionCreateFailed(QStringLiteral("no seats")));
    Started<SessionInfo> current(orchestrator->startAttempt(createRequest(), attempt));
    testing::drainEvents();
    try {
        current.rethrow();
        FAIL() << "expected the service error";
    } catch (const CloudMatchError &error) {
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::sessionCreateFailed);
        EXPECT_EQ(error.message(), QStringLiteral("no seats"));
    }
    EXPECT_FALSE(orchestrator->isCreating());

    // The same failure after the attempt ended is nobody's business: a cancellation.
    client->honoursCancellation = false;
    const auto next = newAttempt();
    Started<SessionInfo> stale(orchestrator->startAttempt(createRequest(), next));
    newAttempt();
    // last() picks the reply of the second creation, the one whose attempt was ended just above.
    client->creates.handedOut.last().setException(
        std::make_exception_ptr(CloudMatchError::sessionCreateFailed(QStringLiteral("late"))));
    testing::drainEvents();
    ASSERT_TRUE(stale.isDone());
    EXPECT_THROW(stale.rethrow(), CancellationError);
    // A failed creation leaves no session behind, so there is nothing to stop.
    EXPECT_TRUE(client->stopCalls.isEmpty());
}

TEST_F(SessionOrchestratorAttempt, CancellingTheWaiterEndsTheCreation)
{
    const auto attempt = newAttempt();
    CancellationSource screen;
    Started<SessionInfo> started(orchestrator->startAttempt(createRequest(), attempt, {}, screen.token()));
    // Read after the start, so the increase of one checked below comes from the cancellation
    // alone.
    const auto generation = orchestrator->attemptGeneration();
    screen.cancel();
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.rethrow(), CancellationError);
    // Cancelling the waiting caller does more than end its own wait: it switches attempts off and
    // moves the generation on, so the old token can't start anything again.
    EXPECT_FALSE(orchestrator->attemptsEnabled());
    EXPECT_EQ(orchestrator->attemptGeneration(), generation + 1);
    EXPECT_EQ(orchestrator->connectionGeneration(), generation + 1);
    EXPECT_FALSE(orchestrator->isCreating());
}

TEST_F(SessionOrchestratorAttempt, DestroyingTheOrchestratorEndsItsWorkWithCancellation)
{
    client->honoursCancellation = false;
    const auto attempt = newAttempt();
    Started<SessionInfo> started(orchestrator->startAttempt(createRequest(), attempt));
    // The creation is still open when the orchestrator goes away. Whatever handles the late reply
    // must therefore work without the orchestrator object and still be able to reach the client.
    orchestrator.reset();
    client->stops.pending().setValue();
    client->creates.handedOut.first().setValue(polledSession(QStringLiteral("ORPHAN"), 1));
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.rethrow(), CancellationError);
    // Still deleted on the service: an orphan would hold a seat until the service times it out.
    ASSERT_EQ(client->stopCalls.size(), 1);
    EXPECT_EQ(client->stopCalls.first().sessionId, QStringLiteral("ORPHAN"));
}

} // namespace
} // namespace veltrana
