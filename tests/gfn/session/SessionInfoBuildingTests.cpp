/*
 * Feeds JSON replies into the builders of session data and checks each derived field: addresses,
 * signaling URL, queue figures, SDR/HDR mode and list entries. The two build helpers decode a body
 * and hand the decoded reply, the raw bytes and fixed client and device ids to makeSessionInfo.
 * Most inputs are a minimal reply with extra JSON spliced in, so a case shows just the keys it
 * depends on. The one state that can outlive a build is AcceptedSdrHdrMemory, which a test passes
 * in itself when it wants several builds to share it.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/gfn/session/CloudMatchError.h"
#include "VeltranaPhone/gfn/session/SessionInfoBuilding.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace cloudmatch;

// The body goes in twice, once decoded and once raw, and both must come from the same bytes. The
// memory is taken by reference so that a mode accepted in one build can be seen by the next.
SessionInfo build(const QByteArray &body, AcceptedSdrHdrMemory &memory,
                  std::optional<QString> zone = std::nullopt)
{
    return makeSessionInfo(CloudMatchConfiguration{}, QStringLiteral("https://base.gfn-service.example"),
                           zone, CloudMatchResponse::decode(body), body, QStringLiteral("CID"),
                           QStringLiteral("DID"), memory);
}

// A fresh memory for each call keeps a mode remembered for session "a" from leaking into another
// case, since most cases reuse that id.
SessionInfo build(const QByteArray &body)
{
    AcceptedSdrHdrMemory memory;
    return build(body, memory);
}

TEST(SessionInfoBuilding, ReadySessionFixture)
{
    AcceptedSdrHdrMemory memory;
    const SessionInfo info = build(testing::sessionFixture(QStringLiteral("ready-session.json")), memory,
                                   QStringLiteral("https://NP-1.gfn-service.example:443/x"));
    EXPECT_EQ(info.sessionId, QStringLiteral("abc-123"));
    EXPECT_EQ(info.status, 2);
    // The zone is reduced to its origin: the host becomes lower case, port 443 and the path /x are
    // dropped, and a trailing slash is added.
    EXPECT_EQ(info.zone, QStringLiteral("https://np-1.gfn-service.example/"));
    EXPECT_EQ(info.serverIp, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(info.signalingServer, QStringLiteral("10.1.2.3:443"));
    EXPECT_EQ(info.signalingUrl, QStringLiteral("wss://10-1-2-3.zone.gfn-service.example/nvst/"));
    EXPECT_EQ(info.queuePosition, 5);
    EXPECT_EQ(info.seatSetupStep, 3);
    EXPECT_EQ(info.seatSetupEtaMs, std::nullopt);
    ASSERT_TRUE(info.mediaConnectionInfo);
    EXPECT_EQ(info.mediaConnectionInfo->ip, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(info.mediaConnectionInfo->port, 49005);
    // Stops the test here on a wrong count, because at(2) below would be out of range on a shorter
    // list.
    ASSERT_EQ(info.iceServers.size(), 3);
    EXPECT_EQ(info.iceServers.at(0).urls, QStringList{QStringLiteral("stun:stun.example:3478")});
    EXPECT_EQ(info.iceServers.at(1).username, QStringLiteral("u"));
    // An ICE server without URLs stays in the list instead of being filtered out, which is why the
    // count above is three.
    EXPECT_TRUE(info.iceServers.at(2).urls.isEmpty());
    EXPECT_EQ(info.controlServerIp, QStringLiteral("10.1.2.4"));
    EXPECT_EQ(info.acceptedSdrHdrMode, 1);
    EXPECT_EQ(info.clientId, QStringLiteral("CID"));
    EXPECT_EQ(info.deviceId, QStringLiteral("DID"));
}

TEST(SessionInfoBuilding, ServerAddressAndSignalingURL)
{
    const struct
    {
        const char *extra;
        const char *serverIp;
        const char *signalingUrl;
    } cases[] = {
        {R"(,"connectionInfo":[{"usage":14,"ip":true,"port":1,"resourcePath":"rtsps://host.example:48322"}])",
         "host.example", "wss://host.example/nvst/"},
        {R"(,"sessionControlInfo":{"ip":" 10.1.2.3 "})", "10.1.2.3", "wss://10.1.2.3:443/nvst/"},
        {R"(,"connectionInfo":[{"usage":14,"ip":".bad","port":1,"resourcePath":"/sig/path"}],"sessionControlInfo":{"ip":"10.0.0.5"})",
         "10.0.0.5", "wss://10.0.0.5:443/sig/path"},
        {R"(,"connectionInfo":[{"usage":14,"ip":"h","port":1,"resourcePath":"wss://sig.example/x"}])",
         "h", "wss://sig.example/x"},
        {"", "", "wss://:443/nvst/"},
    };
    for (const auto &c : cases) {
        const SessionInfo info = build(testing::sessionReply(QStringLiteral("a"), 1, c.extra));
        EXPECT_EQ(info.serverIp, QString::fromLatin1(c.serverIp)) << c.extra;
        EXPECT_EQ(info.signalingUrl, QString::fromLatin1(c.signalingUrl)) << c.extra;
    }
    const SessionInfo none = build(testing::sessionReply(QStringLiteral("a"), 1));
    // With no address the server string is still built, as an empty host plus ":443", so callers
    // can't take a non-empty value as proof of a known server.
    EXPECT_EQ(none.signalingServer, QStringLiteral(":443"));
    EXPECT_EQ(none.controlServerIp, std::nullopt);
    EXPECT_EQ(none.mediaConnectionInfo, std::nullopt);
}

// Of two usage 14 endpoints the second wins here, port 49003 over 48010, so position alone does
// not decide. Of two usage 2 endpoints the first is taken, and its dashed host name becomes
// 10.1.2.3. Port 0 is not usable, so a lone endpoint with it gives no media address.
TEST(SessionInfoBuilding, MediaAddressChoice)
{
    const auto media = [](const char *endpoints) {
        return build(testing::sessionReply(QStringLiteral("a"), 1,
                                           QByteArray(R"(,"connectionInfo":)") + endpoints))
            .mediaConnectionInfo;
    };
    const auto two14 = media(R"([{"usage":14,"ip":"a","port":48010},{"usage":14,"ip":"b","port":49003}])");
    ASSERT_TRUE(two14);
    EXPECT_EQ(two14->ip, QStringLiteral("b"));
    EXPECT_EQ(two14->port, 49003);
    const auto first2 = media(R"([{"usage":2,"ip":"10-1-2-3.media.example","port":1},{"usage":2,"ip":"x","port":5}])");
    ASSERT_TRUE(first2);
    EXPECT_EQ(first2->ip, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(media(R"([{"usage":2,"ip":"a","port":0}])"), std::nullopt);
}

// The first host label must consist of four dash-separated numbers, each at most 255. The failing
// hosts break one rule each: 256 is too large, 10-1-2 has three parts, and "a" is not a number.
TEST(SessionInfoBuilding, DottedQuadHosts)
{
    EXPECT_EQ(dottedQuadHost(QStringLiteral("10-1-2-3.zone.example")), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(dottedQuadHost(QStringLiteral("10-1-2-256.zone")), std::nullopt);
    EXPECT_EQ(dottedQuadHost(QStringLiteral("10-1-2.zone")), std::nullopt);
    EXPECT_EQ(dottedQuadHost(QStringLiteral("a-1-2-3")), std::nullopt);
}

TEST(SessionInfoBuilding, QueueFiguresTakeTheFirstPresentValue)
{
    // Three places carry a queue position, 2, 5 and 9, and the top-level 2 wins. The seat setup
    // step and time have no top-level value here, so they come from seatSetupInfo.
    const SessionInfo info = build(testing::sessionReply(
        QStringLiteral("a"), 1,
        R"(,"queuePosition":2,"seatSetupInfo":{"queuePosition":5,"seatSetupStep":1,"seatSetupEta":4000},"sessionProgress":{"queuePosition":9})"));
    EXPECT_EQ(info.queuePosition, 2);
    EXPECT_EQ(info.seatSetupStep, 1);
    EXPECT_EQ(info.seatSetupEtaMs, 4000);
}

TEST(SessionInfoBuilding, AcceptedModeIsRememberedPerSession)
{
    AcceptedSdrHdrMemory memory;
    const auto withMode = [](const char *mode) {
        return QByteArray(R"(,"monitorSettings":[{"sdrHdrMode":)") + mode + "}]";
    };
    // The four builds share one memory. Mode 1 is stored for "a", then returned when the next
    // reply has no mode, and again when a reply carries the unaccepted mode 3. Session "b" gets
    // nothing, because the memory is kept by session id.
    EXPECT_EQ(build(testing::sessionReply(QStringLiteral("a"), 1, withMode("1")), memory).acceptedSdrHdrMode, 1);
    EXPECT_EQ(build(testing::sessionReply(QStringLiteral("a"), 2), memory).acceptedSdrHdrMode, 1);
    EXPECT_EQ(build(testing::sessionReply(QStringLiteral("a"), 2, withMode("3")), memory).acceptedSdrHdrMode, 1);
    EXPECT_EQ(build(testing::sessionReply(QStringLiteral("b"), 1), memory).acceptedSdrHdrMode, std::nullopt);
    // The parser is called directly here, without a memory, so an empty result means the value
    // itself was rejected and not replaced by a remembered one. A boolean, a fraction, a quoted
    // number and whole numbers outside the accepted range all fail.
    for (const char *bad : {"true", "2.5", "3", "-1", "\"1\""})
        EXPECT_EQ(parseAcceptedSdrHdrMode(testing::sessionReply(QStringLiteral("a"), 1, withMode(bad))),
                  std::nullopt)
            << bad;
}

// A status code of 1 is not enough: without a session object the builder throws instead of
// returning an empty SessionInfo.
TEST(SessionInfoBuilding, AReplyWithoutSessionIsRefused)
{
    AcceptedSdrHdrMemory memory;
    const auto error = testing::thrownBy<CloudMatchError>(
        [&] { (void)build(R"({"requestStatus":{"statusCode":1}})", memory); });
    EXPECT_STREQ(error.what(), "CloudMatch response missing session data.");
}

TEST(ActiveSessionInfoBuilding, ListFixtureEntries)
{
    const GetSessionsResponse list =
        GetSessionsResponse::decode(testing::sessionFixture(QStringLiteral("session-list.json")));
    // Guards the at() calls below, which read entries by position and so depend on the order in
    // the fixture.
    ASSERT_EQ(list.sessions->size(), 4);
    const ActiveSessionInfo control = makeActiveSessionInfo(list.sessions->at(1));
    EXPECT_EQ(control.appId, QStringLiteral("7"));
    EXPECT_EQ(control.serverIp, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(control.signalingUrl, QStringLiteral("wss://10.1.2.3:443/nvst/"));
    const ActiveSessionInfo signaling = makeActiveSessionInfo(list.sessions->at(2));
    EXPECT_EQ(signaling.appId, QStringLiteral("7"));
    EXPECT_EQ(signaling.serverIp, QStringLiteral("10.5.5.5"));
    EXPECT_EQ(signaling.signalingUrl, QStringLiteral("wss://10.5.5.5:443/nvst/x"));
    const ActiveSessionInfo bare = makeActiveSessionInfo(list.sessions->at(0));
    EXPECT_EQ(bare.serverIp, std::nullopt);
    EXPECT_EQ(bare.signalingUrl, std::nullopt);
}

// Host names are compared without regard to case. If either side has no host, the answer is "not
// different", so a missing address does not count as a change of host.
TEST(SessionInfoBuilding, HostComparisonAndLogLines)
{
    EXPECT_TRUE(urlHostDiffers(QStringLiteral("https://base.example"), QStringLiteral("10.0.0.1")));
    EXPECT_FALSE(urlHostDiffers(QStringLiteral("https://BASE.example"), QStringLiteral("base.EXAMPLE")));
    EXPECT_FALSE(urlHostDiffers(QStringLiteral("https://base.example"), QString()));
    EXPECT_FALSE(urlHostDiffers(QStringLiteral("no host"), QStringLiteral("x")));
    CloudMatchConnectionInfo endpoint;
    endpoint.usage = 14;
    endpoint.port = 322;
    EXPECT_EQ(connectionInfoLogLine(endpoint), QStringLiteral("usage=14 ip=field_nil port=322 path=nil"));
    // The ip stays empty in both log lines. This flag alone tells a key that was absent
    // (field_nil) from a key that was present without a usable value (value_nil).
    endpoint.hasIpKey = true;
    EXPECT_EQ(connectionInfoLogLine(endpoint), QStringLiteral("usage=14 ip=value_nil port=322 path=nil"));
}

} // namespace
} // namespace veltrana
