/*
 * Tests the Microsoft device-code sign-in client: checking of its configuration, a whole sign-in
 * and renewal, and the mapping of bad replies to errors. The sign-in test runs over HTTPS against
 * a local service whose handlers check the requests, while the others queue replies on a fake
 * transport before each call. Tasks are run to completion synchronously, and client time comes
 * from a virtual clock, so expiry times can be compared exactly. Expected failures are caught and
 * compared as values, by kind, text, code or the whole error.
 */
#include "VeltranaPhone/xbox/auth/MicrosoftDeviceCodeOAuthClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using Kind = MicrosoftDeviceCodeOAuthError::Kind;

MicrosoftDeviceCodeOAuthConfiguration configuration()
{
    return MicrosoftDeviceCodeOAuthConfiguration::production();
}

// Turns a throw into a value: the OAuth error if the call threw one, or nothing if it returned
// normally. An exception of another type is not caught here and fails the test that made the call.
std::optional<MicrosoftDeviceCodeOAuthError> oauthError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const MicrosoftDeviceCodeOAuthError &error) {
        return error;
    }
    return std::nullopt;
}

TEST(MicrosoftOAuthConfiguration, ValidatesTrimsAndDerivesTheEndpoints)
{
    // The whitespace lies only at the ends, a newline included, so it is trimmed; the cases
    // further down show that whitespace inside a value is refused instead.
    const MicrosoftDeviceCodeOAuthConfiguration trimmed(QStringLiteral("  consumers\n"), QStringLiteral(" client "),
                                                        {QStringLiteral(" openid ")});
    EXPECT_EQ(trimmed.tenant(), QStringLiteral("consumers"));
    EXPECT_EQ(trimmed.clientID(), QStringLiteral("client"));
    EXPECT_EQ(trimmed.scopes(), QStringList{QStringLiteral("openid")});
    EXPECT_EQ(trimmed.deviceAuthorizationEndpoint().toString(),
              QStringLiteral("https://login.microsoftonline.com/consumers/oauth2/v2.0/devicecode"));
    EXPECT_EQ(trimmed.tokenEndpoint().toString(),
              QStringLiteral("https://login.microsoftonline.com/consumers/oauth2/v2.0/token"));
    // The description gives the number of scopes, not their names, and hides the client
    // identifier, so it must hold neither.
    EXPECT_EQ(trimmed.description(),
              QStringLiteral("MicrosoftDeviceCodeOAuthConfiguration(tenant: consumers, clientID: <redacted>, scopes: 1)"));

    const QString tenantInvalid = QStringLiteral("Microsoft tenant is invalid.");
    const QString clientInvalid = QStringLiteral("Microsoft client identifier is missing or invalid.");
    const QString scopeInvalid = QStringLiteral("At least one valid Microsoft OAuth scope is required.");
    struct Case
    {
        QString tenant;
        QString client;
        QStringList scopes;
        QString expected;
    };
    // Each row spoils exactly one argument and leaves the other two valid, so the expected text
    // shows which check refused it. Blank values count as missing because trimming leaves nothing.
    // U+200B in the last row is an invisible format character that Unicode does not class as
    // whitespace, so a plain whitespace test would let it through.
    const std::vector<Case> cases{
        {QStringLiteral("con/sumers"), QStringLiteral("c"), {QStringLiteral("s")}, tenantInvalid},
        {QStringLiteral("con sumers"), QStringLiteral("c"), {QStringLiteral("s")}, tenantInvalid},
        {QStringLiteral("  "), QStringLiteral("c"), {QStringLiteral("s")}, tenantInvalid},
        {QStringLiteral("t"), QStringLiteral("cli ent"), {QStringLiteral("s")}, clientInvalid},
        {QStringLiteral("t"), QString(), {QStringLiteral("s")}, clientInvalid},
        {QStringLiteral("t"), QStringLiteral("c"), {}, scopeInvalid},
        {QStringLiteral("t"), QStringLiteral("c"), {QStringLiteral("  ")}, scopeInvalid},
        {QStringLiteral("t"), QStringLiteral("c"), {QStringLiteral("a\tb")}, scopeInvalid},
        {QStringLiteral("t"), QStringLiteral("c"), {QStringLiteral("a\u200Bb")}, scopeInvalid},
    };
    for (const auto &testCase : cases) {
        const auto error = oauthError([&] {
            (void)MicrosoftDeviceCodeOAuthConfiguration(testCase.tenant, testCase.client, testCase.scopes);
        });
        ASSERT_TRUE(error) << testCase.tenant.toStdString();
        EXPECT_EQ(error->kind(), Kind::invalidConfiguration);
        EXPECT_EQ(error->text(), testCase.expected);
    }
}

// Sign-in and renewal over real HTTPS against a local identity service.
TEST(MicrosoftOAuthClient, DeviceCodeSignInReachesARefreshTokenAndRenewsIt)
{
    testing::LocalHTTPSService service;
    VirtualClock clock;
    // Counts only device-code polls, since renewals return from the token route before reaching
    // the increment.
    int polls = 0;
    // The body is compared byte for byte, so the order of the parameters and the encoding of
    // spaces as plus signs are both fixed here.
    service.server().route("/consumers/oauth2/v2.0/devicecode", [](const e2e::HTTPSRequest &request) {
        EXPECT_EQ(request.body, QByteArray("client_id=6a3b1c52-0d4e-4f7a-9b2c-8e5d7f1a3c90&"
                                           "scope=xboxlive.signin+openid+profile+offline_access"));
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=UTF-8"));
        // There is no interval in this reply, so the 5.0 seconds expected below is the client's
        // own default. The scheme is in capitals because URL schemes ignore case, and the client
        // must still accept it as https.
        return e2e::HTTPSResponse{200, testing::jsonBody({{"device_code", "dev-1"},
                                                           {"user_code", "ABCD-EFGH"},
                                                           {"verification_uri", "HTTPS://microsoft.com/link"},
                                                           {"expires_in", 900},
                                                           {"message", "Enter the code"}})};
    });
    // Polling and renewal share this endpoint and are told apart by grant_type, so the renewal
    // branch has to come first: a renewal carries a refresh token, and the device-code check below
    // it would fail.
    service.server().route("/consumers/oauth2/v2.0/token", [&](const e2e::HTTPSRequest &request) {
        if (request.formValue(QStringLiteral("grant_type")) == QStringLiteral("refresh_token")) {
            EXPECT_EQ(request.formValue(QStringLiteral("refresh_token")), QStringLiteral("refresh-1"));
            return e2e::HTTPSResponse{200, testing::jsonBody({{"access_token", "access-2"}, {"expires_in", 3600}})};
        }
        EXPECT_EQ(request.formValue(QStringLiteral("device_code")), QStringLiteral("dev-1"));
        // The first poll is told to wait through an HTTP 400, which the client must treat as a
        // normal outcome and not as a failure. The second poll gets the tokens.
        if (++polls == 1)
            return e2e::HTTPSResponse{400, testing::jsonBody({{"error", "authorization_pending"}})};
        // The two spaces in scope must not yield an empty entry between the two names. No
        // token_type is sent, so the Bearer expected below is filled in by the client.
        return e2e::HTTPSResponse{200, testing::jsonBody({{"access_token", "access-1"},
                                                           {"refresh_token", "refresh-1"},
                                                           {"id_token", "id-1"},
                                                           {"scope", "xboxlive.signin  offline_access"},
                                                           {"expires_in", 3600}})};
    });
    auto settings = configuration();
    // Only this copy of the production settings is pointed at the local service; its client
    // identifier and scopes stay, which is why the request body above shows them.
    settings.setEndpointsForTesting(service.url(QStringLiteral("/consumers/oauth2/v2.0/devicecode")),
                                    service.url(QStringLiteral("/consumers/oauth2/v2.0/token")));
    MicrosoftDeviceCodeOAuthClient client(service.transport(), clock.timeSource());

    const auto authorization = runSync(client.requestDeviceAuthorization(settings));
    EXPECT_EQ(authorization.userCode, QStringLiteral("ABCD-EFGH"));
    EXPECT_EQ(authorization.pollingInterval, 5.0);
    EXPECT_EQ(authorization.expiresAt, clock.now().addSecs(900));
    EXPECT_EQ(authorization.message, QStringLiteral("Enter the code"));
    // The user code is enough to take part in the sign-in, so it must not show up in text that may
    // be logged.
    EXPECT_FALSE(authorization.description().contains(QStringLiteral("ABCD")));
    EXPECT_TRUE(authorization.description().endsWith(QStringLiteral("pollingInterval: 5.0)")));

    // Pending comes back as a value in the result variant; a thrown error would end the test here.
    EXPECT_TRUE(std::holds_alternative<MicrosoftTokenPending>(runSync(client.pollForToken(settings, QStringLiteral("dev-1")))));
    const auto polled = runSync(client.pollForToken(settings, QStringLiteral("dev-1")));
    const auto &token = std::get<MicrosoftOAuthToken>(polled);
    EXPECT_EQ(token.refreshToken, QStringLiteral("refresh-1"));
    EXPECT_EQ(token.scopes, (QStringList{QStringLiteral("xboxlive.signin"), QStringLiteral("offline_access")}));
    EXPECT_EQ(token.tokenType, QStringLiteral("Bearer"));
    // The expiry is the clock's time plus expires_in: nothing advances the virtual clock, so
    // midnight plus 3600 seconds gives 01:00:00.
    EXPECT_EQ(token.description(),
              QStringLiteral("MicrosoftOAuthToken(accessToken: <redacted>, refreshToken: <redacted>, idToken: <redacted>, "
                             "tokenType: Bearer, scopes: 2, expiresAt: 2026-01-01 01:00:00 +0000)"));

    // A renewal without a new refresh token or scope keeps the ones it had.
    const auto renewed = runSync(client.refresh(settings, *token.refreshToken));
    EXPECT_EQ(renewed.accessToken, QStringLiteral("access-2"));
    EXPECT_EQ(renewed.refreshToken, QStringLiteral("refresh-1"));
    // The fallback is the configured scope list, not the two scopes granted at sign-in, because
    // refresh is given only the settings and the token string.
    EXPECT_EQ(renewed.scopes, settings.scopes());
}

TEST(MicrosoftOAuthClient, RepliesAndFailuresMapToTheirErrors)
{
    VirtualClock clock;
    auto transport = std::make_shared<FakeHTTPTransport>();
    MicrosoftDeviceCodeOAuthClient client(transport, clock.timeSource());
    const auto settings = configuration();
    // Queues one reply and polls once, so replies and calls stay paired. The variant carries
    // either the poll result or the OAuth error, letting a test compare both kinds of outcome in
    // one expression.
    const auto poll = [&](int status, QByteArray body) -> std::variant<MicrosoftTokenPollResult, MicrosoftDeviceCodeOAuthError> {
        transport->enqueue(status, std::move(body));
        try {
            return runSync(client.pollForToken(settings, QStringLiteral("d")));
        } catch (const MicrosoftDeviceCodeOAuthError &error) {
            return error;
        }
    };
    // If the poll gave a result where an error was expected, std::get throws and the test fails.
    const auto failure = [](const auto &outcome) { return std::get<MicrosoftDeviceCodeOAuthError>(outcome); };

    // Like pending, slow_down is an outcome that the caller acts on, so it arrives as a result and
    // not as an error.
    EXPECT_TRUE(std::holds_alternative<MicrosoftTokenSlowDown>(
        std::get<MicrosoftTokenPollResult>(poll(400, R"({"error":"slow_down"})"))));
    // Both spellings of a refusal must lead to the same kind, so callers need to handle only one.
    EXPECT_EQ(failure(poll(400, R"({"error":"access_denied"})")).kind(), Kind::authorizationDeclined);
    EXPECT_EQ(failure(poll(400, R"({"error":"authorization_declined"})")).kind(), Kind::authorizationDeclined);
    EXPECT_EQ(failure(poll(400, R"({"error":"expired_token"})")).text(),
              QStringLiteral("Microsoft sign-in code expired. Please try again."));
    // Case matters for the poll's own codes; the code shown is normalised.
    const auto capitals = failure(poll(400, R"({"error":"AUTHORIZATION_PENDING"})"));
    EXPECT_EQ(capitals, MicrosoftDeviceCodeOAuthError::server(400, QStringLiteral("authorization_pending")));
    EXPECT_EQ(capitals.text(), QStringLiteral("Microsoft OAuth request failed with authorization_pending (HTTP 400)."));
    // A code with a space in it is replaced by unknown_error, so free text from the server does
    // not end up in the message shown.
    EXPECT_EQ(failure(poll(400, R"({"error":"bad code!"})")).code(), QStringLiteral("unknown_error"));
    EXPECT_EQ(failure(poll(400, R"({"error":"a b"})")).code(), QStringLiteral("unknown_error"));
    // The length limit for a code is 64 characters: 65 are replaced by unknown_error, while 64
    // pass through as they are.
    EXPECT_EQ(failure(poll(400, QByteArray(R"({"error":")") + QByteArray(65, 'e') + "\"}")).code(),
              QStringLiteral("unknown_error"));
    EXPECT_EQ(failure(poll(400, QByteArray(R"({"error":")") + QByteArray(64, 'e') + "\"}")).code(),
              QString(64, u'e'));
    // With no JSON to read a code from, only the HTTP status is left to report. An error field
    // that is not a string, as in the 5 below, is treated the same way.
    EXPECT_EQ(failure(poll(503, "<html>")), MicrosoftDeviceCodeOAuthError::httpFailure(503));
    EXPECT_EQ(failure(poll(503, "<html>")).text(), QStringLiteral("Microsoft OAuth request failed with HTTP 503."));
    EXPECT_EQ(failure(poll(400, R"({"error":5})")).kind(), Kind::httpFailure);
    // Status 0 is no HTTP status at all, so it is reported as an invalid response and not as an
    // HTTP failure.
    EXPECT_EQ(failure(poll(0, "")).kind(), Kind::invalidResponse);

    // Calls the parser directly, without the transport. It gives nothing when the body is
    // accepted, so the checks below rely on a refusal.
    const auto parse = [&](const char *body) {
        return oauthError([&] { (void)client.parseTokenResponse(body, {QStringLiteral("fallback")}, std::nullopt); });
    };
    EXPECT_EQ(parse(R"({"access_token":"a","expires_in":0})")->text(),
              QStringLiteral("Microsoft OAuth returned an invalid response payload."));
    EXPECT_EQ(parse(R"({"access_token":"","expires_in":10})")->kind(), Kind::invalidPayload);
    // A number in quotes is not converted: expires_in has to be a JSON number. In the same way, a
    // scope of the wrong type is refused and not ignored.
    EXPECT_EQ(parse(R"({"access_token":"a","expires_in":"10"})")->kind(), Kind::invalidPayload);
    EXPECT_EQ(parse(R"({"access_token":"a","expires_in":10,"scope":7})")->kind(), Kind::invalidPayload);
    EXPECT_EQ(parse("[]")->kind(), Kind::invalidPayload);
    // A scope key that is present wins over the fallback, so the list comes out empty and does not
    // hold f. The refresh token below follows the same rule and does not become "kept".
    EXPECT_EQ(client.parseTokenResponse(R"({"access_token":"a","expires_in":10,"scope":""})", {QStringLiteral("f")},
                                        std::nullopt)
                  .scopes,
              QStringList());
    EXPECT_EQ(client.parseTokenResponse(R"({"access_token":"a","expires_in":10,"refresh_token":""})", {},
                                        QStringLiteral("kept"))
                  .refreshToken,
              QString());

    // The body limit is the transport's, and so is the refusal.
    transport->enqueue(200, QByteArray(262145, ' '));
    // The reply is 262145 bytes, one more than the 262144 the client allows in its request. The
    // client turns the transport's refusal into its own error.
    EXPECT_EQ(oauthError([&] { (void)runSync(client.refresh(settings, QStringLiteral("r"))); })->text(),
              QStringLiteral("Microsoft OAuth returned too much data."));
    EXPECT_EQ(transport->sent().last().maximumResponseBytes, 262144);
    // The count is taken first to prove that a missing refresh token is refused before any request
    // goes out.
    const auto sentBefore = transport->sent().size();
    EXPECT_EQ(oauthError([&] { (void)runSync(client.refresh(settings, QString())); })->text(),
              QStringLiteral("Microsoft refresh token is missing."));
    EXPECT_EQ(transport->sent().size(), sentBefore);
    transport->enqueue(401, R"({"error":"invalid_grant"})");
    EXPECT_EQ(*oauthError([&] { (void)runSync(client.refresh(settings, QStringLiteral("r"))); }),
              MicrosoftDeviceCodeOAuthError::server(401, QStringLiteral("invalid_grant")));
    // Other transport failures reach the caller unchanged.
    transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_THROW((void)runSync(client.refresh(settings, QStringLiteral("r"))), NetworkError);
}

TEST(MicrosoftOAuthClient, DeviceAuthorizationRepliesAreChecked)
{
    VirtualClock clock;
    auto transport = std::make_shared<FakeHTTPTransport>();
    MicrosoftDeviceCodeOAuthClient client(transport, clock.timeSource());
    // Lays the given entries over a valid reply, where insert replaces an existing key. Each case
    // therefore differs from an acceptable reply only in the field it names, and a refusal can be
    // put down to that field.
    const auto request = [&](QJsonObject reply) {
        QJsonObject body{{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "https://a.example/x"},
                         {"expires_in", 60}};
        for (auto it = reply.begin(); it != reply.end(); ++it)
            body.insert(it.key(), it.value());
        transport->enqueue(200, testing::jsonBody(body));
        return runSync(client.requestDeviceAuthorization(configuration()));
    };
    // An accepted reply makes oauthError return nothing, which compares unequal to any error, so
    // this is true only for a refusal of exactly this kind.
    const auto rejected = [&](QJsonObject reply) {
        return oauthError([&] { (void)request(reply); }) == MicrosoftDeviceCodeOAuthError(Kind::invalidPayload);
    };
    // The upper bound for the interval is inclusive: 3600 passes, while 3601 and 0 are refused.
    EXPECT_TRUE(rejected({{"interval", 0}}));
    EXPECT_TRUE(rejected({{"interval", 3601}}));
    EXPECT_EQ(request({{"interval", 3600}}).pollingInterval, 3600.0);
    // The address must use https and name a host; the optional complete address is held to the
    // https rule too.
    EXPECT_TRUE(rejected({{"verification_uri", "http://a.example/x"}}));
    EXPECT_TRUE(rejected({{"verification_uri", "https:///nohost"}}));
    EXPECT_TRUE(rejected({{"verification_uri_complete", "http://a.example/x?c=1"}}));
    EXPECT_EQ(request({{"verification_uri_complete", "https://a.example/x?c=1"}}).verificationURIComplete,
              QUrl(QStringLiteral("https://a.example/x?c=1")));
    EXPECT_TRUE(rejected({{"expires_in", 0}}));
    EXPECT_TRUE(rejected({{"user_code", ""}}));
    EXPECT_TRUE(rejected({{"device_code", 5}}));
}

} // namespace
} // namespace veltrana::xbox
