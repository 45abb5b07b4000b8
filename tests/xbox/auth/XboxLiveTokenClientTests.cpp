/*
 * Tests the exchange of a Microsoft access token for an Xbox user token, and of that user token
 * for a credential bound to one relying party. A configuration is validated first and handed to
 * the client together with a transport and a clock; the client then checks its input, sends the
 * request, maps failures to typed errors and parses the reply. A local HTTPS service checks the
 * exact request bytes, while a fake transport with queued replies covers the refusals. The last
 * test covers the account digest used as the activity scope.
 */
#include "VeltranaPhone/xbox/auth/XboxLiveTokenClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/auth/XboxAuthTestSupport.h"

#include <gtest/gtest.h>
#include <QJsonObject>
#include <QJsonArray>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using Kind = XboxLiveAuthorizationError::Kind;

const XboxLiveRelyingParty userParty{QStringLiteral("http://auth.xboxlive.com")};
const XboxLiveRelyingParty gameParty{QStringLiteral("http://gssv.xboxlive.com/")};

// The mixed-case host and the padded contract version are deliberate inputs: the first checks
// below expect the site name in lower case and the version without blanks.
XboxLiveAuthorizationConfiguration configuration(QUrl user = QUrl(QStringLiteral("https://User.Example/user/authenticate")),
                                                 QUrl xsts = QUrl(QStringLiteral("https://xsts.example/xsts/authorize")))
{
    return XboxLiveAuthorizationConfiguration(user, xsts, userParty, QStringLiteral(" 1 "), QStringLiteral("RETAIL"));
}

// Nullopt leaves the gamertag claim out altogether, whereas an empty string still writes it. The
// parser keeps these two cases apart.
QByteArray tokenReply(const QString &token, const QString &hash, const QString &notAfter,
                      std::optional<QString> gamertag = std::nullopt)
{
    QJsonObject claim{{QStringLiteral("uhs"), hash}};
    if (gamertag)
        claim.insert(QStringLiteral("gtg"), *gamertag);
    return testing::jsonBody({{"NotAfter", notAfter},
                              {"Token", token},
                              {"IssueInstant", "2026-01-01T00:00:00Z"},
                              {"DisplayClaims", QJsonObject{{"xui", QJsonArray{claim}}}}});
}

// Catches Xbox authorisation errors alone. Another exception type, such as a cancellation, passes
// through and fails the test that did not expect it.
std::optional<XboxLiveAuthorizationError> xboxError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const XboxLiveAuthorizationError &error) {
        return error;
    }
    return std::nullopt;
}

TEST(XboxLiveAuthorizationConfiguration, AcceptsOnlyCredentialFreeHTTPSAndPlainConstants)
{
    const auto valid = configuration();
    EXPECT_EQ(valid.userTokenSiteName(), QStringLiteral("user.example"));
    EXPECT_EQ(valid.contractVersion(), QStringLiteral("1"));
    // QUrl stores the scheme in lower case, so capitals in the input make no difference.
    EXPECT_NO_THROW((void)configuration(QUrl(QStringLiteral("HTTPS://user.example/a"))));

    const QString endpoints = QStringLiteral("Xbox authentication endpoints must be credential-free HTTPS URLs.");
    // Each address breaks one rule: plain HTTP, a query, a fragment, a user name and password, and
    // an empty host.
    for (const char *url : {"http://user.example/a", "https://user.example/a?x=1", "https://user.example/a#f",
                            "https://me:pw@user.example/a", "https:///a"}) {
        const auto error = xboxError([&] { (void)configuration(QUrl(QString::fromLatin1(url))); });
        ASSERT_TRUE(error) << url;
        EXPECT_EQ(error->text(), endpoints);
        EXPECT_TRUE(xboxError([&] { (void)configuration({}, QUrl(QString::fromLatin1(url))); })) << url;
    }
    const QUrl user(QStringLiteral("https://u.example/a"));
    // A version of nine digits is refused, as are a dot, an empty string and a letter.
    for (const char *version : {"123456789", "1.0", "", "a"})
        EXPECT_EQ(xboxError([&] { XboxLiveAuthorizationConfiguration(user, user, userParty, QString::fromLatin1(version), QStringLiteral("RETAIL")); })->text(),
                  QStringLiteral("Xbox contract version is invalid."))
            << version;
    // A blank or a slash inside the name is refused, and so is an empty name.
    for (const char *sandbox : {"RET AIL", "", "a/b"})
        EXPECT_EQ(xboxError([&] { XboxLiveAuthorizationConfiguration(user, user, userParty, QStringLiteral("1"), QString::fromLatin1(sandbox)); })->text(),
                  QStringLiteral("Xbox sandbox identifier is invalid."))
            << sandbox;
}

TEST(XboxLiveTokenClient, ExchangesTheMicrosoftTokenForUserTokenAndXSTSOverHTTPS)
{
    testing::LocalHTTPSService service;
    VirtualClock clock;
    const QString expiry = testing::xboxDate(clock.now().addSecs(3600));
    service.server().route("/user/authenticate", [&](const e2e::HTTPSRequest &request) {
        // Compared byte for byte, so key order counts. The site name is the host of the user
        // endpoint without its port, and the ticket is the trimmed access token behind the prefix
        // d=.
        EXPECT_EQ(request.body, QByteArray(R"({"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT",)"
                                           R"("Properties":{"AuthMethod":"RPS","SiteName":"127.0.0.1","RpsTicket":"d=ms-access"}})"));
        EXPECT_EQ(request.header("x-xbl-contract-version"), QByteArray("1"));
        EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-store"));
        return e2e::HTTPSResponse{200, tokenReply(QStringLiteral("user-token"), QStringLiteral("hash-1"), expiry,
                                                  QStringLiteral("dropped"))};
    });
    service.server().route("/xsts/authorize", [&](const e2e::HTTPSRequest &request) {
        // The user token from the first step travels inside a list, and the party asked for
        // replaces the one used for the user token.
        EXPECT_EQ(request.body, QByteArray(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["user-token"]},)"
                                           R"("RelyingParty":"http://gssv.xboxlive.com/","TokenType":"JWT"})"));
        return e2e::HTTPSResponse{200, tokenReply(QStringLiteral("xsts-token"), QStringLiteral("hash-1"), expiry,
                                                  QStringLiteral("Player One"))};
    });
    const XboxLiveTokenClient client(configuration(service.url(QStringLiteral("/user/authenticate")),
                                                   service.url(QStringLiteral("/xsts/authorize"))),
                                     service.transport(), [&] { return clock.now(); });

    const XboxUserToken user = runSync(client.userToken(QStringLiteral("  ms-access\n")));
    // The gamertag in the first reply has no place in a user token: token, hash and expiry are all
    // that is compared.
    EXPECT_EQ(user, (XboxUserToken{QStringLiteral("user-token"), QStringLiteral("hash-1"), clock.now().addSecs(3600)}));
    const XboxXSTSCredential xsts = runSync(client.xstsCredential(user, gameParty));
    EXPECT_EQ(xsts.token, QStringLiteral("xsts-token"));
    EXPECT_EQ(xsts.relyingParty, gameParty);
    EXPECT_EQ(xsts.gamertag, QStringLiteral("Player One"));
    // The text form hides token, hash and gamertag but keeps party and expiry. The virtual clock
    // starts at midnight UTC on 2026-01-01, so 3600 s later reads 01:00:00; the dates further down
    // rely on the same start.
    EXPECT_EQ(xsts.description(),
              QStringLiteral("XboxXSTSCredential(token: <redacted>, userHash: <redacted>, relyingParty: "
                             "http://gssv.xboxlive.com/, expiresAt: 2026-01-01 01:00:00 +0000, gamertag: <redacted>)"));
}

TEST(XboxLiveTokenClient, RefusesBadTokensRepliesAndStatusesWithTheirErrors)
{
    VirtualClock clock;
    auto transport = std::make_shared<FakeHTTPTransport>();
    const XboxLiveTokenClient client(configuration(), transport, [&] { return clock.now(); });
    const QString later = testing::xboxDate(clock.now().addSecs(60));

    EXPECT_EQ(xboxError([&] { (void)runSync(client.userToken(QStringLiteral("   "))); })->kind(), Kind::invalidMicrosoftToken);
    // 131073 characters is one more than 128 × 1024, and such a token is refused like a blank one.
    EXPECT_EQ(xboxError([&] { (void)runSync(client.userToken(QString(131073, u'a'))); })->text(),
              QStringLiteral("Microsoft sign-in returned an invalid access token."));
    // Expiry equal to the current time counts as expired.
    const XboxUserToken expired{QStringLiteral("t"), QStringLiteral("h"), clock.now()};
    EXPECT_EQ(xboxError([&] { (void)runSync(client.xstsCredential(expired, gameParty)); })->text(),
              QStringLiteral("Xbox authorization expired. Please sign in again."));
    // The three refusals above came from checking the input, before any request was made.
    EXPECT_TRUE(transport->sent().isEmpty());

    // Queues one reply and makes one call, which uses it up, so replies do not spill over into the
    // next check.
    const auto userToken = [&](int status, QByteArray body) {
        transport->enqueue(status, std::move(body));
        return xboxError([&] { (void)runSync(client.userToken(QStringLiteral("a"))); });
    };
    EXPECT_EQ(*userToken(401, R"({"XErr":12})"), XboxLiveAuthorizationError::service(401, 12));
    // The code may also arrive as text, and a leading plus sign is accepted, as the next check
    // shows. Its value, 2148916233, is above the signed 32-bit maximum of 2147483647.
    EXPECT_EQ(userToken(401, R"({"XErr":"12"})")->text(),
              QStringLiteral("Xbox authentication failed with service error 12 (HTTP 401)."));
    EXPECT_EQ(userToken(401, R"({"XErr":"+2148916233"})")->xboxErrorCode(), 2148916233u);
    // Numbers beyond 2^53, where a double holds only every other integer or fewer: the code as
    // written, up to the largest unsigned 64-bit value; one beyond that is no code.
    const std::pair<const char *, std::optional<quint64>> wide[] = {
        {R"({"XErr":9007199254740993})", 9007199254740993ull},
        {R"({"XErr":18446744073709551615})", 18446744073709551615ull},
        {R"({"XErr":18446744073709551616})", std::nullopt},
        {R"({"XErr":1e3})", 1000u},
        {R"({"XErr":12.5})", std::nullopt},
    };
    // The first value is 2^53 + 1, which a double would round to 9007199254740992, so the digits
    // cannot be read through one. An exponent is fine when the result is whole: 1e3 gives 1000,
    // while 12.5 gives no code.
    for (const auto &[body, code] : wide)
        EXPECT_EQ(XboxLiveTokenClient::xboxErrorCode(QByteArray(body)), code) << body;
    // Text that is not entirely a number yields no code, and the message falls back to the HTTP
    // status alone.
    EXPECT_EQ(userToken(401, R"({"XErr":"12a"})")->text(), QStringLiteral("Xbox authentication failed with HTTP 401."));
    EXPECT_EQ(userToken(500, "not json")->xboxErrorCode(), std::nullopt);
    EXPECT_EQ(userToken(0, "")->kind(), Kind::invalidResponse);
    // One byte over 256 KiB (262144). The size is reported even though the status is 200 and the
    // blanks are not valid JSON either.
    EXPECT_EQ(userToken(200, QByteArray(262145, ' '))->kind(), Kind::responseTooLarge);

    // Calls the parser directly, without the transport, so these refusals come from the reply's
    // content.
    const auto parse = [&](QByteArray body) { return xboxError([&] { (void)client.parseTokenResponse(body); }); };
    // A reply that expired a second ago is treated as a malformed payload, unlike an expired token
    // passed in by the caller.
    EXPECT_EQ(parse(tokenReply("t", "h", testing::xboxDate(clock.now().addSecs(-1))))->kind(), Kind::invalidPayload);
    EXPECT_TRUE(parse(tokenReply("", "h", later)));
    EXPECT_TRUE(parse(tokenReply("t", "", later)));
    // The time is still ahead, so it is the format that is refused: a space in place of the T and
    // no time zone.
    EXPECT_TRUE(parse(tokenReply("t", "h", QStringLiteral("2026-01-01 00:01:00"))));
    EXPECT_TRUE(parse(tokenReply("t", "h", later, QString(257, u'g'))));
    EXPECT_TRUE(parse(R"({"NotAfter":"2026-01-02T00:00:00Z","Token":"t","DisplayClaims":{"xui":[]}})"));
    // One claim without a user hash spoils the reply, although the claim before it is complete.
    // The date lies a day ahead, so expiry is not the cause.
    EXPECT_TRUE(parse(R"({"NotAfter":"2026-01-02T00:00:00Z","Token":"t","DisplayClaims":{"xui":[{"uhs":"h"},{}]}})"));
    EXPECT_EQ(client.parseTokenResponse(tokenReply("t", "h", QStringLiteral("2026-01-01T00:01:00Z"))).expiresAt,
              clock.now().addSecs(60));
    // 02:01:00.5 at offset +02:00 is 00:01:00.5 UTC, which is 60.5 s after the clock's start, or
    // 60500 ms. Fractions of a second are kept.
    EXPECT_EQ(client.parseTokenResponse(tokenReply("t", "h", QStringLiteral("2026-01-01T02:01:00.5+02:00"))).expiresAt,
              clock.now().addMSecs(60500));
    // An empty gamertag is accepted and stays present as an empty string, not as nullopt.
    EXPECT_EQ(client.parseTokenResponse(tokenReply("t", "h", later, QString())).gamertag, QString());

    // The XSTS reply must name the same user.
    transport->enqueue(200, tokenReply("x", "other-hash", later));
    const XboxUserToken user{QStringLiteral("t"), QStringLiteral("h"), clock.now().addSecs(60)};
    EXPECT_EQ(xboxError([&] { (void)runSync(client.xstsCredential(user, gameParty)); })->kind(), Kind::invalidPayload);
    // A failure in the network layer is turned into an Xbox error with a general text, so callers
    // need not handle transport exceptions for it.
    transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError)));
    EXPECT_EQ(xboxError([&] { (void)runSync(client.xstsCredential(user, gameParty)); })->text(),
              QStringLiteral("Xbox authentication could not be completed."));
    CancellationSource cancelled;
    cancelled.cancel();
    // Cancellation is the exception to that mapping: it keeps its own type, so a caller can tell
    // it from a failed sign-in.
    EXPECT_THROW((void)runSync(client.xstsCredential(user, gameParty, cancelled.token())), CancellationError);
}

TEST(XboxActivityScope, IsAStableDigestOfTheAccount)
{
    const QString scope = makeActivityScopeIdentifier(QStringLiteral("hash-1"));
    // The prefix takes 14 characters and the remaining 64 are the digest, two hex digits for each
    // of 32 bytes.
    EXPECT_EQ(scope.size(), 78);
    EXPECT_TRUE(scope.startsWith(QStringLiteral("xbox-activity-")));
    EXPECT_EQ(scope, makeActivityScopeIdentifier(QStringLiteral("hash-1")));
    // The hash is used exactly as given, so a change of case gives a different scope.
    EXPECT_NE(scope, makeActivityScopeIdentifier(QStringLiteral("HASH-1")));
    // The length is passed explicitly because the data starts with a zero byte, which would
    // otherwise end the string. Small bytes keep their leading zero, so 15 becomes 0f.
    EXPECT_EQ(hexEncodedDigestBytes(QByteArray("\x00\x0f\xff", 3)),
              (QStringList{QStringLiteral("00"), QStringLiteral("0f"), QStringLiteral("ff")}));
}

} // namespace
} // namespace veltrana::xbox
