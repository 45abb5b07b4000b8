#include "VeltranaPhone/gfn/session/SessionReadinessTracker.h"

#include "tests/gfn/session/OrchestratorTestSupport.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::polledSession;
using Kind = SessionReadinessState::Kind;

struct Poll
{
    SessionInfo session;
    double at;
    SessionReadinessState expected;
};

struct TrackerCase
{
    const char *name;
    int required;
    std::optional<double> timeout;
    QList<Poll> polls;
};

SessionInfo queued(qint64 position)
{
    return polledSession(QStringLiteral("S"), 1, position);
}
SessionInfo withStatus(qint64 status)
{
    return polledSession(QStringLiteral("S"), status);
}

TEST(SessionReadinessTracker, EvaluatesEachPollInOrder)
{
    const auto preparing = SessionReadinessState::preparing();
    const auto ready = SessionReadinessState::ready();
    const auto timedOut = SessionReadinessState::timedOut();
    const QList<TrackerCase> cases = {
        // A ready reply between two others does not count: the run must be unbroken.
        {"two required, 2 1 2 3", 2, std::nullopt,
         {{withStatus(2), 0, preparing}, {withStatus(1), 2, preparing}, {withStatus(2), 4, preparing},
          {withStatus(3), 6, ready}}},
        {"one required, ready from the start", 1, std::nullopt, {{withStatus(3), 0, ready}}},
        {"below one counts as one", 0, std::nullopt, {{withStatus(2), 0, ready}}},
        // Position 1 is the head of the queue, about to be seated: not queued.
        {"queue positions", 1, std::nullopt,
         {{queued(5), 0, SessionReadinessState::inQueue(5)}, {queued(1), 2, preparing},
          {polledSession(QStringLiteral("S"), 1, std::nullopt, 1), 4,
           SessionReadinessState::inQueue(std::nullopt)}}},
        // A seat-ready reply while still listed in the queue is ready all the same.
        {"ready while queued", 1, std::nullopt,
         {{polledSession(QStringLiteral("S"), 2, 3), 0, ready}}},
        // The timer starts at the first reply out of the queue (t=10), not at the first poll.
        {"time-out counts from set-up start, strictly", 1, 30.0,
         {{queued(4), 0, SessionReadinessState::inQueue(4)}, {withStatus(1), 10, preparing},
          {withStatus(1), 40, preparing}, {withStatus(1), 40.5, timedOut}}},
        // Back in the queue the set-up is over; the next one times from its own start.
        {"requeue restarts the timer", 1, 30.0,
         {{withStatus(1), 0, preparing}, {queued(2), 28, SessionReadinessState::inQueue(2)},
          {withStatus(1), 50, preparing}, {withStatus(1), 80, preparing},
          {withStatus(1), 81, timedOut}}},
        // Reaching the count in the poll that passes the time-out still times out.
        {"ready too late", 1, 30.0, {{withStatus(1), 0, preparing}, {withStatus(2), 31, timedOut}}},
        {"negative time-out is zero", 1, -5.0,
         {{withStatus(1), 0, preparing}, {withStatus(1), 0.5, timedOut}}},
    };

    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SessionReadinessTracker tracker(testCase.required, testCase.timeout);
        for (qsizetype i = 0; i < testCase.polls.size(); ++i) {
            SCOPED_TRACE(i);
            const auto &poll = testCase.polls.at(i);
            const SessionReadinessState state = tracker.evaluate(poll.session, poll.at);
            EXPECT_EQ(state.kind, poll.expected.kind);
            EXPECT_EQ(state.position, poll.expected.position);
        }
    }
}

TEST(SessionReadinessTracker, ATimedOutPollLeavesTheReadyCountAsItWas)
{
    SessionReadinessTracker tracker(3, 5.0);
    EXPECT_EQ(tracker.evaluate(withStatus(2), 0).kind, Kind::preparing);
    EXPECT_EQ(tracker.consecutiveReadyResponses(), 1);
    EXPECT_EQ(tracker.evaluate(withStatus(2), 6).kind, Kind::timedOut);
    EXPECT_EQ(tracker.consecutiveReadyResponses(), 1);
}

} // namespace
} // namespace veltrana
