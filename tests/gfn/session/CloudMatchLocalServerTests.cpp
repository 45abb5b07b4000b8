/*
 * Takes one session through creation, polling and deletion over real HTTP to a server on the
 * loopback interface, using the production transport and the system clock. Two routes play the
 * service and share a flag that turns the session list empty once the session is deleted. The ids
 * and base returned by creation feed the later calls, and the recorded requests are checked at the
 * end.
 */
#include "SessionTestSupport.h"

#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"
#include "tests/support/LocalHTTPServer.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::LocalHTTPServer;

// Create, poll and delete through real sockets: the bytes, headers and methods the service sees.
TEST(CloudMatchOverHTTP, CreatePollAndDeleteAgainstALoopbackService)
{
    LocalHTTPServer server;
    // Written by the DELETE route and read by the list route. Both handlers capture it by
    // reference, so it must outlive their use.
    bool deleted = false;
    // One path serves two purposes: POST creates the session, and any other method gets the list.
    // With the flag set the list is empty, so the confirmation after a stop succeeds on its first
    // check, without a real wait.
    server.route("/v2/session", [&](const LocalHTTPServer::Request &request) {
        if (request.method == "POST")
            return LocalHTTPServer::Response{200, {}, testing::sessionReply(QStringLiteral("L1"), 1, R"(,"queuePosition":3)")};
        return LocalHTTPServer::Response{
            200, {}, deleted ? testing::listReply({}) : testing::listReply({{QStringLiteral("L1"), 2}})};
    });
    server.route("/v2/session/L1", [&](const LocalHTTPServer::Request &request) {
        if (request.method == "DELETE") {
            deleted = true;
            return LocalHTTPServer::Response{204, {}, {}};
        }
        return LocalHTTPServer::Response{200, {}, testing::sessionReply(QStringLiteral("L1"), 2)};
    });

    CloudMatchConfiguration configuration;
    // The request below names no base, so creation goes to this one.
    configuration.defaultBaseURL = server.url(QString()).toString();
    // The loopback host and plain http would otherwise fail the client's check of the base, so
    // both settings are adjusted to the test server.
    configuration.serviceDomain = QStringLiteral("127.0.0.1");
    configuration.requireHTTPS = false;
    CloudMatchClient::Dependencies dependencies;
    dependencies.transport = std::make_shared<NetworkAccessHTTPTransport>();
    dependencies.time = TimeSource::system();
    dependencies.deviceId = [] { return QStringLiteral("DEVICE-L"); };
    dependencies.timezoneOffsetMilliseconds = [] { return qint64(0); };
    dependencies.maximumOutputChannels = [] { return 2; };
    dependencies.configuration = configuration;
    CloudMatchClient client(std::move(dependencies));

    SessionCreateRequest request;
    request.appId = QStringLiteral("42");
    request.token = QStringLiteral("jwt");
    const SessionInfo created = testing::runSync(client.createSession(request));
    EXPECT_EQ(created.sessionId, QStringLiteral("L1"));
    EXPECT_EQ(created.queuePosition, 3);

    // The reply has status 2 but names no connection address, so the client stays at the base and
    // sends a single GET.
    const SessionInfo polled = testing::runSync(client.pollSession(
        created.sessionId, request.token, created.streamingBaseUrl, std::nullopt,
        std::nullopt, created.clientId, created.deviceId));
    EXPECT_EQ(polled.status, 2);

    testing::runSync(client.stopSession(created.sessionId, request.token, created.streamingBaseUrl,
                                        std::nullopt, created.clientId, created.deviceId));

    // Four requests: create, poll, delete, and the list that confirms the deletion. The size is
    // asserted first because the checks below index the list.
    const QList<LocalHTTPServer::Request> &seen = server.requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen.at(0).method, "POST");
    // The query starts with keyboardLayout even though the request set none.
    EXPECT_TRUE(seen.at(0).path.startsWith("/v2/session?keyboardLayout="));
    EXPECT_EQ(seen.at(0).header("Authorization"), "GFNJWT jwt");
    EXPECT_EQ(seen.at(0).header("nv-client-streamer"), "NVIDIA-CLASSIC");
    EXPECT_EQ(seen.at(0).header("Content-Length"), QByteArray::number(seen.at(0).body.size()));
    EXPECT_TRUE(seen.at(0).body.startsWith("{\"sessionRequestData\":{"));
    EXPECT_EQ(seen.at(1).method, "GET");
    EXPECT_EQ(seen.at(1).path, "/v2/session/L1");
    EXPECT_EQ(seen.at(1).header("nv-client-id"), created.clientId.toLatin1());
    EXPECT_EQ(seen.at(2).method, "DELETE");
    EXPECT_EQ(seen.at(3).method, "GET");
    EXPECT_EQ(seen.at(3).path, "/v2/session");
}

} // namespace
} // namespace veltrana
