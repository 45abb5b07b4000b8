/*
 * Checks how a client claims an existing session: it polls the session on its server first and, if
 * that is ready, sends a PUT that resumes it. Replies are queued on a scripted transport in the
 * order the requests will use them, then run() drives the claim, and the recorded requests are
 * inspected. A session that is still waiting stops after the poll, so the number of requests sent
 * shows which path was taken.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

namespace veltrana {
namespace {

using testing::ScriptedClient;
using testing::sessionReply;
using testing::thrownBy;

// The server address and the service address differ on purpose: requests and streamingBaseUrl must
// use the first, while the zone falls back to the second when none is given.
QCoro::Task<SessionInfo> claim(ScriptedClient &s, std::optional<QString> zone = std::nullopt)
{
    StreamSettings settings;
    settings.gameLanguage = QStringLiteral("fr_FR");
    return s.client->claimSession(QStringLiteral("S1"), QStringLiteral("10.0.0.7"), QStringLiteral("tok"),
                                  QStringLiteral("https://np-1.session.gfn-service.example"),
                                  std::move(zone), std::nullopt, std::nullopt, QStringLiteral("100013311"),
                                  settings);
}

TEST(CloudMatchClaim, QueuedOrSettingUpSessionsAreReturnedAsPolled)
{
    // The snippets are spliced into the reply's JSON, hence the leading comma. The plain case has
    // status 1; the other two have status 2, which alone would mean ready, but a seat still in
    // setup or a queue position of 2 holds the claim back.
    for (const char *extra : {"", R"(,"seatSetupStep":1)", R"(,"queuePosition":2)"}) {
        ScriptedClient s;
        const int status = QByteArray(extra).isEmpty() ? 1 : 2;
        s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), status, extra));
        const SessionInfo info = s.run(claim(s));
        EXPECT_EQ(s.transport->sent().size(), 1) << extra;
        EXPECT_EQ(info.streamingBaseUrl, QStringLiteral("https://10.0.0.7"));
    }
}

// A queue position of 1 does not count as waiting, so this session goes on to the PUT, unlike
// position 2 in the test above.
TEST(CloudMatchClaim, ResumesAReadySessionWithOneIdentity)
{
    ScriptedClient s;
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 2,
                                           R"(,"queuePosition":1,"monitorSettings":[{"sdrHdrMode":2}])"));
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 2));
    const SessionInfo info = s.run(claim(s));

    ASSERT_EQ(s.transport->sent().size(), 2);
    const HTTPRequest &poll = s.request(0);
    const HTTPRequest &put = s.request(1);
    EXPECT_EQ(poll.url.toString(), QStringLiteral("https://10.0.0.7/v2/session/S1"));
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.timeout, std::chrono::seconds(60));
    EXPECT_EQ(poll.timeout, std::chrono::seconds(60));
    EXPECT_EQ(put.url.toString(QUrl::RemoveQuery), QStringLiteral("https://10.0.0.7/v2/session/S1"));
    EXPECT_EQ(QUrlQuery(put.url).queryItemValue(QStringLiteral("languageCode")), QStringLiteral("fr_FR"));
    EXPECT_EQ(put.header("nv-client-streamer"), "WEBRTC");
    EXPECT_FALSE(put.header("Origin").isEmpty());
    EXPECT_TRUE(put.header("Content-Length").isEmpty());
    // Poll and PUT must carry the same client id, and the returned session reports that id too.
    EXPECT_EQ(poll.header("nv-client-id"), put.header("nv-client-id"));
    EXPECT_EQ(put.header("x-device-id"), "DEVICE-1");

    const QJsonObject body = QJsonDocument::fromJson(put.body).object();
    EXPECT_EQ(body.value(QLatin1String("action")).toInteger(), 2);
    EXPECT_EQ(body.value(QLatin1String("data")), QStringLiteral("RESUME"));
    EXPECT_TRUE(body.value(QLatin1String("metaData")).toArray().isEmpty());
    const QJsonObject data = body.value(QLatin1String("sessionRequestData")).toObject();
    // The mode comes from the poll's monitorSettings, not from the settings passed to the claim,
    // so the resume asks for what the session was already given.
    EXPECT_EQ(data.value(QLatin1String("sdrHdrMode")).toInteger(), 2);
    // The app id goes in as text but must be sent as a JSON number; toInteger would give 0 for a
    // string.
    EXPECT_EQ(data.value(QLatin1String("appId")).toInteger(), 100013311);

    EXPECT_EQ(info.clientId, QString::fromLatin1(put.header("nv-client-id")));
    EXPECT_EQ(info.streamingBaseUrl, QStringLiteral("https://10.0.0.7"));
    // The service address comes back as the zone with a trailing slash added.
    EXPECT_EQ(info.zone, QStringLiteral("https://np-1.session.gfn-service.example/"));
}

// The unusable zone does not stop the claim, since both requests still go out. The 409 on the PUT
// then surfaces as requestFailed with the claim's context, and a poll without monitor settings
// leads to mode 0.
TEST(CloudMatchClaim, WithoutAcceptedModeAndRefusedResume)
{
    ScriptedClient s;
    s.transport->enqueue(200, sessionReply(QStringLiteral("S1"), 2));
    s.transport->enqueue(409, "conflict");
    const auto error = thrownBy<CloudMatchError>([&] { s.run(claim(s, QStringLiteral("http://bad"))); });
    EXPECT_EQ(error.kind(), CloudMatchError::Kind::requestFailed);
    EXPECT_EQ(error.context(), QStringLiteral("claimSession"));
    const QJsonObject data = QJsonDocument::fromJson(s.request(1).body)
                                 .object()
                                 .value(QLatin1String("sessionRequestData"))
                                 .toObject();
    EXPECT_EQ(data.value(QLatin1String("sdrHdrMode")).toInteger(), 0);
}

// The space and the open bracket make the address invalid, so the claim must throw before its
// first poll; no reply is queued because none should be needed.
TEST(CloudMatchClaim, AServerAddressThatMakesNoURLSendsNothing)
{
    ScriptedClient s;
    EXPECT_THROW(s.run(s.client->claimSession(QStringLiteral("S1"), QStringLiteral("a b/["),
                                              QStringLiteral("t"), QStringLiteral("https://x.gfn-service.example"),
                                              std::nullopt, std::nullopt, std::nullopt,
                                              QStringLiteral("1"), StreamSettings{})),
                 CloudMatchError);
    EXPECT_TRUE(s.transport->sent().isEmpty());
}

} // namespace
} // namespace veltrana
