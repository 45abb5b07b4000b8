/*
 * Runs a complete device login through the real manager, API client and network transport against
 * an HTTP server inside the test process. The routes play the login service: each checks what it
 * was sent and hands out a value that a later step must send back or store. The test then compares
 * the session in memory and the persisted one with those values, so a token taken from the wrong
 * step shows up by name. Counters shared with the route handlers record how often polling and
 * client-token requests happened.
 */
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/net/NetworkAccessHTTPTransport.h"

#include "tests/gfn/auth/AuthManagerFixture.h"
#include "tests/support/LocalHTTPServer.h"

#include <QUrlQuery>

namespace veltrana::testing {
namespace {

// Form encoding writes a space as a plus sign, which QUrlQuery leaves alone, so it is turned into
// %20 before parsing. A real plus arrives as %2B and is decoded only afterwards, so it survives.
QString formValue(const QByteArray &body, const QString &name)
{
    return QUrlQuery(QString::fromUtf8(body).replace(QLatin1Char('+'), QStringLiteral("%20")))
        .queryItemValue(name, QUrl::FullyDecoded);
}

LocalHTTPServer::Response json(int status, const QJsonObject &object)
{
    return LocalHTTPServer::Response{status, {{"Content-Type", "application/json"}}, jsonBytes(object)};
}

// The whole sign-in over real sockets: discovery, the device code, a pending poll, the tokens,
// the user from the ID token's claims and both client-token steps, through Qt Network.
TEST_F(AuthManagerFixture, SignInAgainstALocalLoginService)
{
    LocalHTTPServer server;
    // Captured by reference in the token route and read again after the login, so it must outlive
    // the requests.
    int polls = 0;
    server.route("/v1/serviceUrls", [&](const LocalHTTPServer::Request &) {
        return json(200, {{"gfnServiceInfo",
                           QJsonObject{{"defaultProvider", "NVIDIA"},
                                       {"gfnServiceEndpoints",
                                        QJsonArray{QJsonObject{{"idpId", "idp-local"},
                                                               {"loginProviderCode", "NVIDIA"},
                                                               {"loginProviderDisplayName", "NVIDIA"},
                                                               {"streamingServiceUrl", "https://cm.local"}}}}}}});
    });
    server.route("/device/authorize", [&](const LocalHTTPServer::Request &request) {
        // The ID comes from the discovery reply above, which ties the two steps together.
        EXPECT_EQ(formValue(request.body, "idp_id"), QStringLiteral("idp-local"));
        return json(200, {{"user_code", "WXYZ"}, {"device_code", "dev-1"}, {"verification_uri", "https://x/activate"},
                          {"verification_uri_complete", "https://x/activate?c=WXYZ"}, {"expires_in", 60},
                          {"interval", 0}});
    });
    server.route("/token", [&](const LocalHTTPServer::Request &request) {
        const QString grant = formValue(request.body, "grant_type");
        if (grant == QStringLiteral("urn:ietf:params:oauth:grant-type:device_code")) {
            // The first poll is answered with 400 and authorization_pending, the second with
            // tokens, so the login has to poll again to succeed.
            if (++polls == 1)
                return json(400, {{"error", "authorization_pending"}});
            return json(200, {{"access_token", "device-access"}, {"refresh_token", "device-refresh"},
                              {"id_token", makeJWT({{"sub", "local-user"}, {"preferred_username", "Local"}})},
                              {"expires_in", 3600}});
        }
        // Any grant other than the device code ends up here. The subject must be the one from the
        // ID token issued above.
        EXPECT_EQ(formValue(request.body, "sub"), QStringLiteral("local-user"));
        return json(200, {{"access_token", "granted-access"}, {"expires_in", 7200}});
    });
    // Numbers the client tokens in order of issue, so the first is ct-1 and the second ct-2.
    int clientTokens = 0;
    server.route("/client_token", [&](const LocalHTTPServer::Request &request) {
        EXPECT_TRUE(request.header("Authorization").startsWith("Bearer "));
        return json(200, {{"client_token", QStringLiteral("ct-%1").arg(++clientTokens)}, {"expires_in", 600}});
    });

    GFNAuthConfiguration configuration;
    configuration.serviceDiscoveryURL = server.url(QStringLiteral("/v1/serviceUrls"));
    configuration.loginServiceBaseURL = server.url(QStringLiteral("/"));
    configuration.primaryClientID = QStringLiteral("primary");
    configuration.secondaryClientID = QStringLiteral("secondary");
    configuration.loginOrigin = QStringLiteral("https://origin.local");

    AuthManagerParts parts;
    // Nothing renews in the background here.
    parts.backgroundScheduler = {[](const QString &) {}, [](const QString &, const QDateTime &) {}};
    parts.makeAPI = defaultAuthAPIFactory(configuration);
    parts.persistence = m_persistence;
    // This test runs on real time, which is why the device reply gives an interval of 0.
    parts.time = TimeSource::system();
    AuthManager auth(std::move(parts));
    runSync(finished(auth.startLogin()), std::chrono::seconds(20));
    auth.cancelAllAuthWork();

    EXPECT_EQ(auth.loginPhase(), LoginPhase::idle());
    // Stops the test here if there is no session, because the checks below dereference it.
    ASSERT_TRUE(auth.session());
    EXPECT_EQ(polls, 2);
    // Discovery gave the address without a final slash, and the session holds it with one.
    EXPECT_EQ(auth.session()->provider.streamingServiceUrl, QStringLiteral("https://cm.local/"));
    EXPECT_EQ(auth.session()->user.displayName, QStringLiteral("Local"));
    // The later grant replaces the device login's access token. Its reply has no refresh token, so
    // the one from the device login is kept.
    EXPECT_EQ(auth.session()->tokens.accessToken, QStringLiteral("granted-access"));
    EXPECT_EQ(auth.session()->tokens.refreshToken, QStringLiteral("device-refresh"));
    // The client token is the one from the second fetch, not the one used to obtain the grant.
    EXPECT_EQ(auth.session()->tokens.clientToken, QStringLiteral("ct-2"));
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(storedSession()->tokens.accessToken, QStringLiteral("granted-access"));
    for (const auto &request : server.requests())
        EXPECT_EQ(request.header("User-Agent"), NVIDIAAuthAPI::desktopUserAgent().toUtf8());
}

} // namespace
} // namespace veltrana::testing
