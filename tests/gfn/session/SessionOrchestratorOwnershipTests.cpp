/*
 * Follows which session the orchestrator owns and how that session is stopped. takeOwnership
 * stores a stop handle, stopOwnedSession sends the stop for a given handle, and the outcome
 * decides whether ownership ends and whether the id counts as stopped. An ownership id tells one
 * period of ownership from the next, so an old handle can't clear a newer session. Stops report
 * failure as a false result instead of an exception.
 */
#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionOrchestrator.h"

#include "tests/gfn/session/LogCapture.h"
#include "tests/gfn/session/OrchestratorTestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::OrchestratorFixture;
using testing::polledSession;
using testing::Started;
using testing::LogCapture;

// A new object for each test means that no owned session or stopped id carries over from one test
// to the next.
class SessionOrchestratorOwnership : public ::testing::Test, public OrchestratorFixture
{
protected:
    // Takes a session with status 2 and returns a copy of its handle, which stays usable after
    // ownership has moved on to another session.
    SessionStopHandle own(const QString &id)
    {
        orchestrator->takeOwnership(polledSession(id, 2), QStringLiteral("TOKEN"));
        return *orchestrator->ownedStopHandle();
    }
};

TEST_F(SessionOrchestratorOwnership, ConcurrentStopsOfOneSessionSendOneAndStoppedStaysStopped)
{
    const auto handle = own(QStringLiteral("S1"));
    // The reply is held open so that both stops are under way together. The second must join the
    // first, since one reply is scripted and one call is expected.
    auto reply = client->stops.pending();
    Started<bool> first(orchestrator->stopOwnedSession(handle));
    Started<bool> second(orchestrator->stopOwnedSession(handle));
    EXPECT_TRUE(orchestrator->isStopping(QStringLiteral("S1")));
    reply.setValue();
    testing::drainEvents();

    EXPECT_EQ(client->stopCalls.size(), 1);
    EXPECT_TRUE(first.value());
    EXPECT_TRUE(second.value());
    EXPECT_FALSE(orchestrator->isStopping(QStringLiteral("S1")));
    EXPECT_FALSE(orchestrator->ownedStopHandle());

    Started<bool> third(orchestrator->stopOwnedSession(handle));
    // Checked without draining events: a session already known as stopped is answered with true on
    // the spot, and the call count stays at one.
    ASSERT_TRUE(third.isDone());
    EXPECT_TRUE(third.value());
    EXPECT_EQ(client->stopCalls.size(), 1);

    // Owned again (a resume of the same session): the next stop goes to the service.
    const auto again = own(QStringLiteral("S1"));
    client->stops.pending().setValue();
    Started<bool> fourth(orchestrator->stopOwnedSession(again));
    testing::drainEvents();
    EXPECT_TRUE(fourth.value());
    EXPECT_EQ(client->stopCalls.size(), 2);
}

TEST_F(SessionOrchestratorOwnership, AFailedStopKeepsOwnershipAndIsLoggedWithoutItsText)
{
    const auto handle = own(QStringLiteral("S1"));
    client->stops.fail(CloudMatchError::apiStatus(QStringLiteral("session-secret-path"), 503, std::nullopt));
    // The capture has to exist before the stop starts, or the failure line could be written
    // without being recorded.
    LogCapture log;
    Started<bool> stop(orchestrator->stopOwnedSession(handle));
    testing::drainEvents();

    ASSERT_TRUE(stop.isDone());
    EXPECT_FALSE(stop.value());
    EXPECT_EQ(orchestrator->ownedStopHandle(), handle);
    EXPECT_FALSE(orchestrator->isKnownStopped(QStringLiteral("S1")));
    // The log names the error by domain and code. The text given to the error could contain
    // request details, so it must stay out of the log.
    EXPECT_TRUE(log.all().contains(QStringLiteral("Server cleanup failed: domain=CloudMatchError code=3")))
        << log.all().toStdString();
    EXPECT_FALSE(log.all().contains(QStringLiteral("session-secret-path")));

    client->stops.pending().setValue();
    // The same handle works again, because a failure neither ends the ownership nor marks the
    // session as stopped.
    Started<bool> retry(orchestrator->stopOwnedSession(handle));
    testing::drainEvents();
    EXPECT_TRUE(retry.value());
    EXPECT_EQ(client->stopCalls.size(), 2);
}

// S2 replaces S1 as the owned session, and then S1 is stopped with its old handle. The stop is
// sent and succeeds, yet the handle of S2 must survive.
TEST_F(SessionOrchestratorOwnership, AStopOfAnEarlierOwnershipNeverClearsANewerOne)
{
    const auto earlier = own(QStringLiteral("S1"));
    const auto newer = own(QStringLiteral("S2"));
    client->stops.pending().setValue();
    Started<bool> stop(orchestrator->stopOwnedSession(earlier));
    testing::drainEvents();
    EXPECT_TRUE(stop.value());
    EXPECT_EQ(orchestrator->ownedStopHandle(), newer);

    // Releasing forgets the session locally and sends nothing, so the stop count remains at the
    // one call made for S1.
    orchestrator->releaseOwnership();
    EXPECT_FALSE(orchestrator->ownedStopHandle());
    EXPECT_EQ(client->stopCalls.size(), 1);
}

TEST_F(SessionOrchestratorOwnership, TakingOwnershipKeepsThePeriodAndBaseOfTheSameSession)
{
    SessionInfo session = polledSession(QStringLiteral("S1"), 1);
    orchestrator->takeOwnership(session, QStringLiteral("TOKEN"), QStringLiteral("https://lease-base.example/"));
    const auto first = *orchestrator->ownedStopHandle();
    EXPECT_EQ(first.base, QStringLiteral("https://lease-base.example/"));

    session.status = 2;
    // No base is passed this time. Since the id is still S1, the lease base and the ownership id
    // are kept, while the token is replaced by the newer one.
    orchestrator->takeOwnership(session, QStringLiteral("TOKEN-2"));
    const auto same = *orchestrator->ownedStopHandle();
    EXPECT_EQ(same.ownershipID, first.ownershipID);
    EXPECT_EQ(same.base, QStringLiteral("https://lease-base.example/"));
    EXPECT_EQ(same.token, QStringLiteral("TOKEN-2"));

    SessionInfo other = polledSession(QStringLiteral("S2"), 1);
    other.streamingBaseUrl = QStringLiteral("https://other.example/");
    // A different id begins a new ownership. The lease base of S1 is not carried over, and with no
    // base given the session's own streaming base is used.
    orchestrator->takeOwnership(other, QStringLiteral("TOKEN"));
    const auto next = *orchestrator->ownedStopHandle();
    EXPECT_NE(next.ownershipID, first.ownershipID);
    EXPECT_EQ(next.base, QStringLiteral("https://other.example/"));

    // A base passed in explicitly is used for a new session as well.
    orchestrator->takeOwnership(polledSession(QStringLiteral("S3"), 1), QStringLiteral("TOKEN"),
                                QStringLiteral("https://given.example/"));
    EXPECT_EQ(orchestrator->ownedStopHandle()->base, QStringLiteral("https://given.example/"));
}

TEST_F(SessionOrchestratorOwnership, ServerAddressPrefersTheControlServer)
{
    struct Case
    {
        const char *name;
        std::optional<QString> control;
        QString server;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"control server", QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1")},
        {"server only", std::nullopt, QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.2")},
        {"neither", std::nullopt, QString(), std::nullopt},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SessionInfo session = polledSession(QStringLiteral("S1"), 2);
        session.controlServerIp = testCase.control;
        session.serverIp = testCase.server;
        orchestrator->takeOwnership(session, QStringLiteral("TOKEN"));
        EXPECT_EQ(orchestrator->ownedStopHandle()->serverIP, testCase.expected);
    }
}

} // namespace
} // namespace veltrana
