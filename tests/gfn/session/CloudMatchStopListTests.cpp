/*
 * Checks how sessions are stopped and listed, with scripted replies and a clock the test can read
 * and advance. A stop is a DELETE followed by list requests until the session is gone, a limit is
 * reached or a reply is refused. Stopping a game's sessions starts from a list and runs such a
 * stop for each match. The replies must therefore be queued with the DELETE's answer before those
 * of the list checks.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::listReply;
using testing::ScriptedClient;
using testing::thrownBy;

const QString base = QStringLiteral("https://np-ams-06.session.gfn-service.example");

// Returns the task for the caller to run, and passes no client or device id, so the client
// supplies both. Without a server address the DELETE goes to the base.
QCoro::Task<void> stop(ScriptedClient &s, std::optional<QString> serverIp = std::nullopt)
{
    return s.client->stopSession(QStringLiteral("S1"), QStringLiteral("tok"), base,
                                 std::move(serverIp), std::nullopt, std::nullopt);
}

// The DELETE's own reply can settle the matter. A 404 means the session is already gone and counts
// as success without a list check, while an HTTP error or a refusing requestStatus throws.
TEST(CloudMatchStop, DeleteOutcomes)
{
    {
        ScriptedClient s;
        s.transport->enqueue(404, "");
        s.run(stop(s));
        EXPECT_EQ(s.transport->sent().size(), 1);
        EXPECT_EQ(s.request(0).method, "DELETE");
        EXPECT_EQ(s.request(0).timeout, std::chrono::seconds(5));
        EXPECT_EQ(s.request(0).header("x-device-id"), "DEVICE-1");
    }
    {
        ScriptedClient s;
        // The reply body becomes part of the message, so the value of its token field must be
        // replaced before it gets there.
        s.transport->enqueue(500, R"({"token":"secret"})");
        const auto error = thrownBy<CloudMatchError>([&] { s.run(stop(s)); });
        EXPECT_EQ(error.text(), QStringLiteral("stopSession failed: HTTP 500: {\"token\":\"<redacted>\"}"));
    }
    {
        ScriptedClient s;
        s.transport->enqueue(200, R"({"requestStatus":{"statusCode":5,"statusDescription":"NO"}})");
        const auto error = thrownBy<CloudMatchError>([&] { s.run(stop(s)); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::apiStatus);
        EXPECT_EQ(error.statusCode(), 5);
        EXPECT_EQ(s.transport->sent().size(), 1);
    }
}

// The DELETE goes to the given server, but the list checks go to the base, under the same client
// id. S1 is listed twice and missing the third time; S2 staying on the list does not hold up the
// stop.
TEST(CloudMatchStop, DeletesAtTheServerAndConfirmsAtTheBase)
{
    ScriptedClient s;
    s.transport->enqueue(204, "");
    s.transport->enqueue(200, listReply({{QStringLiteral("S1"), 2}}));
    s.transport->enqueue(200, listReply({{QStringLiteral("S1"), 2}, {QStringLiteral("S2"), 1}}));
    s.transport->enqueue(200, listReply({{QStringLiteral("S2"), 1}}));
    const QDateTime start = s.clock.now();
    s.run(stop(s, QStringLiteral("10.0.0.7")));
    ASSERT_EQ(s.transport->sent().size(), 4);
    EXPECT_EQ(s.request(0).url.toString(), QStringLiteral("https://10.0.0.7/v2/session/S1"));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(s.request(i).method, "GET");
        EXPECT_EQ(s.request(i).url.toString(), base + QStringLiteral("/v2/session"));
        EXPECT_EQ(s.request(i).header("nv-client-id"), s.request(0).header("nv-client-id"));
        EXPECT_EQ(s.request(i).timeout, std::chrono::seconds(5));
    }
    // Checks fall at 0, 2 and 4 s: the first comes at once, and there is no wait after the last.
    EXPECT_EQ(start.msecsTo(s.clock.now()), 4000); // two waits of 2 s
}

// Status 4 counts as ended, so one check is enough although S1 is still on the list.
TEST(CloudMatchStop, AnEndedSessionStillListedCountsAsGone)
{
    ScriptedClient s;
    s.transport->enqueue(200, "");
    s.transport->enqueue(200, listReply({{QStringLiteral("S1"), 4}}));
    s.run(stop(s));
    EXPECT_EQ(s.transport->sent().size(), 2);
}

// Two separate limits end the wait. With instant replies the count comes first: 15 checks have 14
// waits of 2 s between them, 28 s in all, and with the DELETE that makes 16 requests.
TEST(CloudMatchStop, GivesUpAfterFifteenChecksOrThirtySeconds)
{
    {
        ScriptedClient s;
        s.transport->enqueue(200, "");
        // The queued reply goes to the DELETE; the fallback then answers each check, with S1 still
        // running.
        s.transport->setFallback([](const HTTPRequest &) {
            return testing::FakeHTTPTransport::reply(200, listReply({{QStringLiteral("S1"), 1}}));
        });
        const auto error = thrownBy<CloudMatchError>([&] { s.run(stop(s)); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::sessionStopTimedOut);
        EXPECT_EQ(s.transport->sent().size(), 16);
    }
    {
        ScriptedClient s;
        s.transport->enqueue(200, "");
        s.transport->setFallback([&s](const HTTPRequest &) {
            // Each check now costs 4 s plus the 2 s wait, so 30 s pass after about five rounds.
            // Only an upper bound is asserted, which leaves the exact cut-off open.
            s.clock.advance(std::chrono::seconds(4)); // a slow service
            return testing::FakeHTTPTransport::reply(200, listReply({{QStringLiteral("S1"), 1}}));
        });
        const auto error = thrownBy<CloudMatchError>([&] { s.run(stop(s)); });
        EXPECT_EQ(error.kind(), CloudMatchError::Kind::sessionStopTimedOut);
        EXPECT_LT(s.transport->sent().size(), 16);
    }
}

// A failed confirmation ends the stop at once instead of being tried again, and the error still
// names stopSession, the operation the caller asked for.
TEST(CloudMatchStop, ConfirmationRefusalsAndCancellation)
{
    const struct
    {
        int status;
        const char *body;
        CloudMatchError::Kind kind;
    } cases[] = {
        {503, "", CloudMatchError::Kind::requestFailed},
        {200, R"({"requestStatus":{"statusCode":3}})", CloudMatchError::Kind::apiStatus},
        {200, R"({"requestStatus":{"statusCode":1}})", CloudMatchError::Kind::missingSession},
    };
    for (const auto &c : cases) {
        ScriptedClient s;
        s.transport->enqueue(200, "");
        s.transport->enqueue(c.status, c.body);
        const auto error = thrownBy<CloudMatchError>([&] { s.run(stop(s)); });
        EXPECT_EQ(error.kind(), c.kind) << c.body;
        EXPECT_EQ(error.context(), QStringLiteral("stopSession"));
    }

    ScriptedClient s;
    CancellationSource cancelled;
    // Cancelled before the call starts, so not even the DELETE may go out.
    cancelled.cancel();
    EXPECT_THROW(s.run(s.client->stopSession(QStringLiteral("S1"), QStringLiteral("t"), base,
                                             std::nullopt, std::nullopt, std::nullopt,
                                             cancelled.token())),
                 CancellationError);
    EXPECT_TRUE(s.transport->sent().isEmpty());
}

// From the fixture only s1 and s3 come back, in that order. A plain list call makes its own
// 36-character client id and allows 60 s, against 5 s for the list checks within a stop.
TEST(CloudMatchList, KeepsRunningSessionsInReplyOrder)
{
    ScriptedClient s;
    s.transport->enqueue(200, testing::sessionFixture(QStringLiteral("session-list.json")));
    const QList<ActiveSessionInfo> sessions =
        s.run(s.client->getActiveSessions(QStringLiteral("tok"), base));
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions.at(0).sessionId, QStringLiteral("s1"));
    EXPECT_EQ(sessions.at(1).sessionId, QStringLiteral("s3"));
    EXPECT_EQ(s.request(0).url.toString(), base + QStringLiteral("/v2/session"));
    EXPECT_EQ(s.request(0).header("nv-client-id").size(), 36);
    EXPECT_EQ(s.request(0).timeout, std::chrono::seconds(60));

    ScriptedClient refused;
    const auto error = thrownBy<CloudMatchError>(
        [&] { refused.run(refused.client->getActiveSessions(QStringLiteral("t"), QStringLiteral("https://evil.example"))); });
    EXPECT_EQ(error.kind(), CloudMatchError::Kind::untrustedServiceHost);
    EXPECT_TRUE(refused.transport->sent().isEmpty());
}

// With no session of the game on the list, the call succeeds after the list request alone. When a
// stop fails, the error is passed on and the remaining sessions are left alone: list and one
// DELETE, two requests.
TEST(CloudMatchStopAll, StopsTheGamesSessionsInOrderUntilOneFails)
{
    {
        ScriptedClient s;
        s.transport->enqueue(200, listReply({{QStringLiteral("other"), 1}}));
        s.run(s.client->stopActiveSessions(QStringLiteral("7"), QStringLiteral("t"), base));
        EXPECT_EQ(s.transport->sent().size(), 1);
    }
    ScriptedClient s;
    s.transport->enqueue(200, testing::sessionFixture(QStringLiteral("session-list.json")));
    s.transport->enqueue(500, ""); // the first stop fails
    EXPECT_THROW(s.run(s.client->stopActiveSessions(QStringLiteral("7"), QStringLiteral("t"), base)),
                 CloudMatchError);
    ASSERT_EQ(s.transport->sent().size(), 2);
    // s1 has only a control address: it is deleted there.
    EXPECT_EQ(s.request(1).url.toString(), QStringLiteral("https://10.1.2.3/v2/session/s1"));
}

} // namespace
} // namespace veltrana
