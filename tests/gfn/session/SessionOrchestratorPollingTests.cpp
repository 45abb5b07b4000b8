/*
 * Runs pollUntilReady against scripted replies and a manual clock, so time passes only when a test
 * moves it. Polling takes ownership of the session, reports its state, pauses, asks the service
 * again and repeats until the session is ready, has ended, timed out or failed. Ending the attempt
 * or cancelling the caller breaks this loop at any pause or open request. Replies that arrive
 * afterwards must change neither ownership nor progress. Callers within one attempt share a single
 * polling task.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrationError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"

#include "tests/gfn/session/OrchestratorTestSupport.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::OrchestratorFixture;
using testing::polledSession;
using testing::ProgressLog;
using testing::Started;
using Kind = SessionReadinessState::Kind;

// Each test gets its own clock, client and orchestrator, so elapsed time and call counts start
// from zero.
class SessionOrchestratorPolling : public ::testing::Test, public OrchestratorFixture
{
protected:
    // Fills in the fixed token and turns a missing progress log into an empty handler. The log is
    // held by pointer and must outlive the polling, because reports arrive while events are
    // processed later.
    Started<SessionInfo> poll(const SessionInfo &first, SessionAttemptToken attempt, int required,
                              std::optional<double> timeout, ProgressLog *progress = nullptr,
                              CancellationToken cancellation = {})
    {
        return Started<SessionInfo>(orchestrator->pollUntilReady(
            first, QStringLiteral("TOKEN"), attempt, required, timeout,
            progress ? progress->handler() : SessionOrchestrator::ProgressHandler(), cancellation));
    }
};

// Two ready polls are required. The first session gives inQueue(5) and the first poll inQueue(3).
// Queue position 1 already counts as preparing, and so does the reply without a position. The
// fourth poll is ready but is just one of two, so it still reports preparing. The fifth completes
// the pair and reports ready.
TEST_F(SessionOrchestratorPolling, QueueThenSetUpThenReadyAfterTheRequiredReadyPolls)
{
    const auto attempt = newAttempt();
    const QDateTime start = clock.now();
    SessionInfo first = polledSession(QStringLiteral("S1"), 1, 5);
    first.serverIp = QString(); // unknown while queued
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 1, 3));
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 1, 1));
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 1, std::nullopt, 2));
    SessionInfo seated = polledSession(QStringLiteral("S1"), 2);
    seated.serverIp = QStringLiteral("10.0.0.7");
    client->polls.pending().setValue(seated);
    client->polls.pending().setValue(seated);
    // A spare reply, so that one poll too many would show up as a wrong call count and not as a
    // lack of scripted answers.
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 2)); // never asked for

    ProgressLog progress;
    auto started = poll(first, attempt, 2, std::nullopt, &progress);
    runToEnd(started);

    const SessionInfo ready = started.value();
    EXPECT_EQ(ready.serverIp, QStringLiteral("10.0.0.7"));
    const QList<std::optional<SessionReadinessState>> expected = {
        SessionReadinessState::inQueue(5), SessionReadinessState::inQueue(3),
        SessionReadinessState::preparing(), SessionReadinessState::preparing(),
        SessionReadinessState::preparing(), SessionReadinessState::ready()};
    EXPECT_EQ(progress.states, expected);
    EXPECT_EQ(client->pollCalls.size(), 5);
    // Five pauses of 2 s, one before each poll, make 10 s. There is no pause after the last reply.
    EXPECT_DOUBLE_EQ(secondsSince(start), 10.0);

    // Polls go where the session lives, with its identifiers; an empty server address is none.
    const auto &firstPoll = client->pollCalls.first();
    EXPECT_EQ(firstPoll.sessionId, QStringLiteral("S1"));
    EXPECT_EQ(firstPoll.token, QStringLiteral("TOKEN"));
    EXPECT_EQ(firstPoll.base, QStringLiteral("https://base.example/"));
    EXPECT_EQ(firstPoll.serverIp, std::nullopt);
    EXPECT_EQ(firstPoll.zone, first.zone);
    EXPECT_EQ(firstPoll.clientId, QStringLiteral("CLIENT-S1"));
    // The address was learned from the fourth reply, so the fifth poll is the first that can use
    // it.
    EXPECT_EQ(client->pollCalls.last().serverIp, QStringLiteral("10.0.0.7"));

    // Each poll took the session again: the stop handle follows the latest reply.
    const auto handle = orchestrator->ownedStopHandle();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->sessionID, QStringLiteral("S1"));
    EXPECT_EQ(handle->serverIP, QStringLiteral("10.0.0.7"));
    EXPECT_FALSE(orchestrator->isPolling());
}

// Status 3 counts as ready just as status 2 does. The session passed in is itself counted towards
// the required number, so with one required the call finishes at once, without a pause or a drain
// of events, and still reports ready.
TEST_F(SessionOrchestratorPolling, ASessionAlreadyReadyNeedsNoPoll)
{
    const auto attempt = newAttempt();
    ProgressLog progress;
    auto started = poll(polledSession(QStringLiteral("S1"), 3), attempt, 1, std::nullopt, &progress);
    ASSERT_TRUE(started.isDone());
    EXPECT_EQ(started.value().sessionId, QStringLiteral("S1"));
    EXPECT_TRUE(client->pollCalls.isEmpty());
    EXPECT_EQ(progress.states, (QList<std::optional<SessionReadinessState>>{SessionReadinessState::ready()}));
}

TEST_F(SessionOrchestratorPolling, SetUpThatOutlastsTheTimeOutFailsAfterReportingIt)
{
    const auto attempt = newAttempt();
    const QDateTime start = clock.now();
    // More replies than the 16 that are needed, so the loop ends through the time-out and not
    // because the script has run dry.
    for (int i = 0; i < 20; ++i)
        client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 1));

    ProgressLog progress;
    // The first session has no queue position, so set-up begins right away and the 30 s are
    // counted from the start.
    auto started = poll(polledSession(QStringLiteral("S1"), 1), attempt, 1, 30.0, &progress);
    runToEnd(started);

    try {
        started.rethrow();
        FAIL() << "expected a set-up time-out";
    } catch (const SessionOrchestrationError &error) {
        EXPECT_EQ(error.kind(), SessionOrchestrationError::Kind::setupTimedOut);
    }
    // 30 s after set-up began is still in time; the poll at 32 s is not.
    EXPECT_DOUBLE_EQ(secondsSince(start), 32.0);
    // With a poll every 2 s, the 15th falls at 30 s and the 16th at 32 s. That last one goes over
    // the limit, and four replies remain unused.
    EXPECT_EQ(client->pollCalls.size(), 16);
    ASSERT_FALSE(progress.states.isEmpty());
    // The timed-out state is reported before the error is delivered, so a screen that just follows
    // progress learns of it too.
    EXPECT_EQ(progress.states.last(), SessionReadinessState::timedOut());
}

TEST_F(SessionOrchestratorPolling, AnEndedSessionFailsBeforeItsPollIsReported)
{
    const auto attempt = newAttempt();
    // Status 4 means the session is over. It is checked before the reply is reported, so the
    // handler gets no state for it.
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 4));
    ProgressLog progress;
    auto started = poll(polledSession(QStringLiteral("S1"), 1, 2), attempt, 1, std::nullopt, &progress);
    runToEnd(started);

    try {
        started.rethrow();
        FAIL() << "expected the session to have ended";
    } catch (const SessionOrchestrationError &error) {
        EXPECT_EQ(error, SessionOrchestrationError::sessionEnded());
    }
    EXPECT_EQ(progress.states.size(), 1); // the first session's report only
}

// Polling does not retry: the first service error goes to the caller unchanged, with its kind and
// status code.
TEST_F(SessionOrchestratorPolling, TheFirstFailedPollEndsPollingWithItsError)
{
    const auto attempt = newAttempt();
    client->polls.fail(CloudMatchError::apiStatus(QStringLiteral("poll"), 500, std::nullopt));
    auto started = poll(polledSession(QStringLiteral("S1"), 1, 2), attempt, 1, std::nullopt);
    runToEnd(started);

    try {
        started.rethrow();
        FAIL() << "expected the service error";
    } catch (const CloudMatchError &error) {
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::apiStatus);
        EXPECT_EQ(error.statusCode(), 500);
    }
    EXPECT_EQ(client->pollCalls.size(), 1);
    // No sleeper is left on the clock, which shows that no further poll was planned after the
    // failure.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(SessionOrchestratorStaleResults, APollAnsweredAfterTheAttemptEndedIsDropped)
{
    // The reply is already on its way when the attempt ends: neither a session nor a service
    // error may reach the screen or change what the app owns.
    const QList<std::pair<const char *, std::function<void(AsyncResult<SessionInfo> &)>>> answers = {
        {"session", [](AsyncResult<SessionInfo> &reply) { reply.setValue(polledSession(QStringLiteral("S1"), 2)); }},
        {"failure",
         [](AsyncResult<SessionInfo> &reply) {
             reply.setException(std::make_exception_ptr(
                 CloudMatchError::apiStatus(QStringLiteral("poll"), 500, std::nullopt)));
         }},
    };
    // Both kinds of late answer run through the same steps, each with a fixture of its own, and
    // must end in the same way.
    for (const auto &[name, answer] : answers) {
        SCOPED_TRACE(name);
        OrchestratorFixture fixture;
        // Without this the client could end the request itself when the attempt ends, and the late
        // answer would not be tested.
        fixture.client->honoursCancellation = false;
        const auto attempt = fixture.newAttempt();
        ProgressLog progress;
        Started<SessionInfo> started(fixture.orchestrator->pollUntilReady(
            polledSession(QStringLiteral("S1"), 1, 2), QStringLiteral("TOKEN"), attempt, 1,
            std::nullopt, progress.handler()));
        // Moves the clock past the first pause, and the drain then lets the poll go out. Its reply
        // stays open until the test answers it.
        fixture.clock.advanceToNextDeadline();
        testing::drainEvents();
        ASSERT_EQ(fixture.client->pollCalls.size(), 1);

        // Ownership of S2 is taken while the poll for S1 is still open. Each accepted reply takes
        // its session again, so a stale one that got through would replace S2 with S1.
        fixture.orchestrator->takeOwnership(polledSession(QStringLiteral("S2"), 1), QStringLiteral("TOKEN"));
        const auto newer = fixture.newAttempt();
        answer(fixture.client->polls.handedOut.first());
        testing::drainEvents();

        ASSERT_TRUE(started.isDone());
        EXPECT_THROW(started.rethrow(), CancellationError);
        // The one report is the queue state of the first session, made before any poll was sent.
        EXPECT_EQ(progress.states.size(), 1);
        EXPECT_EQ(fixture.orchestrator->ownedStopHandle()->sessionID, QStringLiteral("S2"));
        EXPECT_EQ(fixture.orchestrator->currentAttempt(), newer);
        EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
    }
}

TEST_F(SessionOrchestratorPolling, CancellingTheWaiterSwitchesAttemptsOff)
{
    const auto attempt = newAttempt();
    CancellationSource screen;
    auto started = poll(polledSession(QStringLiteral("S1"), 1, 4), attempt, 1, std::nullopt, nullptr,
                        screen.token());
    // One sleeper means that polling is in its first pause, so the cancellation hits a wait and
    // not an open request.
    ASSERT_EQ(clock.sleeperCount(), 1u);

    screen.cancel();
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.rethrow(), CancellationError);
    EXPECT_FALSE(orchestrator->attemptsEnabled());
    EXPECT_EQ(clock.sleeperCount(), 0u); // the polling task ended too
    EXPECT_TRUE(client->pollCalls.isEmpty());
    // The token belonged to the attempt that was just cancelled. Starting with it must be refused
    // at once, without a request to the service.
    Started<SessionInfo> later(orchestrator->startAttempt(testing::createRequest(), attempt));
    ASSERT_TRUE(later.isDone());
    EXPECT_THROW(later.rethrow(), CancellationError);
    EXPECT_TRUE(client->createCalls.isEmpty());
}

TEST_F(SessionOrchestratorPolling, StoppingWhilePollingEndsThePollAndTheSession)
{
    const auto attempt = newAttempt();
    SessionInfo first = polledSession(QStringLiteral("S1"), 1, 3);
    // The control address is set so that the stop can be checked against it.
    first.controlServerIp = QStringLiteral("10.1.1.1");
    auto started = poll(first, attempt, 1, std::nullopt);
    ASSERT_EQ(clock.sleeperCount(), 1u);

    // The user leaves during the queue: the screen ends the attempt and stops what it owns.
    const auto handle = orchestrator->ownedStopHandle();
    ASSERT_TRUE(handle);
    // Ending the attempt comes before the stop. A poll that was still running would take the
    // session again with its next reply, even while that session is being stopped. The handle was
    // copied beforehand and stays valid.
    orchestrator->resetAttempts(false);
    client->stops.pending().setValue();
    Started<bool> stop(orchestrator->stopOwnedSession(*handle));
    testing::drainEvents();

    ASSERT_TRUE(started.isDone());
    EXPECT_THROW(started.rethrow(), CancellationError);
    ASSERT_TRUE(stop.isDone());
    EXPECT_TRUE(stop.value());
    ASSERT_EQ(client->stopCalls.size(), 1);
    // The stop goes to the control server's address, because the handle prefers it to the
    // session's server address.
    EXPECT_EQ(client->stopCalls.first().serverIp, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(client->stopCalls.first().base, QStringLiteral("https://base.example/"));
    EXPECT_FALSE(orchestrator->ownedStopHandle());
    // The attempt ended during the first pause, so the planned poll was never sent.
    EXPECT_TRUE(client->pollCalls.isEmpty());
}

TEST_F(SessionOrchestratorPolling, TwoCallersOfOneAttemptShareOnePollingTask)
{
    const auto attempt = newAttempt();
    client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 2));
    ProgressLog firstProgress;
    ProgressLog secondProgress;
    auto first = poll(polledSession(QStringLiteral("S1"), 1, 2), attempt, 1, std::nullopt, &firstProgress);
    // The second caller asks for five ready polls and a time-out of 0 s, and both are ignored
    // because it joins the running task. If they were used, one reply with status 2 would not be
    // enough to finish.
    auto second = poll(polledSession(QStringLiteral("S1"), 1, 2), attempt, 5, 0.0, &secondProgress);
    runToEnd(first);
    runToEnd(second);

    EXPECT_EQ(first.value().status, 2);
    EXPECT_EQ(second.value().status, 2);
    EXPECT_EQ(client->pollCalls.size(), 1);
    // The two reports are inQueue(2) for the first session and ready for the single poll. The
    // second caller's handler receives nothing, as with a shared creation.
    EXPECT_EQ(firstProgress.states.size(), 2);
    EXPECT_TRUE(secondProgress.states.isEmpty());
}

TEST_F(SessionOrchestratorPolling, StaleOrSwitchedOffCallsFailAtOnceAndChangeNothing)
{
    const auto old = newAttempt();
    newAttempt();
    // Status 2 with one ready poll required would finish at once in a valid attempt. The
    // cancellation therefore shows that the attempt is checked before the session's state.
    auto stale = poll(polledSession(QStringLiteral("S1"), 2), old, 1, std::nullopt);
    ASSERT_TRUE(stale.isDone());
    EXPECT_THROW(stale.rethrow(), CancellationError);

    // After this the current token does match, so the second refusal rests on attempts being
    // switched off.
    orchestrator->resetAttempts(false);
    auto switchedOff = poll(polledSession(QStringLiteral("S1"), 2), orchestrator->currentAttempt(), 1,
                            std::nullopt);
    ASSERT_TRUE(switchedOff.isDone());
    EXPECT_THROW(switchedOff.rethrow(), CancellationError);
    // A valid call owns its session from the start, even before the first poll. Both refusals must
    // come before that step, or a handle would be left behind.
    EXPECT_FALSE(orchestrator->ownedStopHandle());
}

TEST(SessionOrchestratorSettings, NegativePollIntervalPollsWithoutPause)
{
    // A negative interval is raised to 0, so the clock is never asked to wait for a negative time.
    OrchestratorFixture fixture(-1.0);
    EXPECT_EQ(fixture.orchestrator->pollInterval(), 0.0);
    EXPECT_EQ(fixture.orchestrator->reconnectPolicy().maximumAttempts, 3);
    const auto attempt = fixture.newAttempt();
    const QDateTime start = fixture.clock.now();
    fixture.client->polls.pending().setValue(polledSession(QStringLiteral("S1"), 2));
    Started<SessionInfo> started(fixture.orchestrator->pollUntilReady(
        polledSession(QStringLiteral("S1"), 1), QStringLiteral("TOKEN"), attempt, 1, std::nullopt));
    fixture.runToEnd(started);
    EXPECT_EQ(started.value().status, 2);
    // One poll was needed and answered, yet no time has passed on the clock. An interval of zero
    // removes the pause but not the poll.
    EXPECT_DOUBLE_EQ(fixture.secondsSince(start), 0.0);
}

} // namespace
} // namespace veltrana
