/*
 * Tests the client that links and unlinks store accounts through a device-code exchange, with a
 * fake transport in place of the network. Linking has two stages: a start request returns a device
 * code and a verification page, then polls with that code report pending, linked or a failure. The
 * tests check the requests sent, the limits a start reply must meet and the mapping of statuses
 * and bodies to StoreConnectionError kinds. Several also count the recorded requests, to prove
 * that bad input is refused before anything is sent.
 */
#include "VeltranaPhone/gfn/library/GFNStoreConnectionClient.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::runSync;
using Kind = StoreConnectionError::Kind;

// The verification pages in the tests are judged against these domains. The connect page is on a
// subdomain of short.test, so it passes the same rule as a page from a reply.
StoreConnectionContract contract()
{
    StoreConnectionContract c;
    c.alsBaseURL = QUrl(QStringLiteral("https://als.test"));
    c.clientId = QStringLiteral("vt-app");
    c.connectPage = QStringLiteral("https://go.short.test/connect");
    c.allowedVerificationDomains = {QStringLiteral("maker.test"), QStringLiteral("service.test"), QStringLiteral("short.test")};
    return c;
}

// The transport is declared first because the client's initializer uses it.
struct Fixture
{
    std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>();
    GFNStoreConnectionClient client{transport, contract(), nullptr};
};

// A reply that passes every check. Tests change one thing at a time from here, so a refusal can be
// put down to that change.
QJsonObject startReply()
{
    return {{QStringLiteral("device_code"), QStringLiteral("dev-123")},
            {QStringLiteral("user_code"), QStringLiteral("ABCD1234")},
            {QStringLiteral("verification_uri"), QStringLiteral("https://service.test/link")},
            {QStringLiteral("verification_uri_complete"), QStringLiteral("https://service.test/link?user_code=ABCD1234")},
            {QStringLiteral("expires_in"), 600},
            {QStringLiteral("interval"), 5}};
}

// Gives nullopt for success and the kind for a StoreConnectionError; an unrelated exception
// escapes and fails the test.
template <typename T>
std::optional<Kind> failureOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (const StoreConnectionError &e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(StoreConnectionClient, StartLinkingSendsTheNormalisedCodeAndValidatesTheReply)
{
    Fixture f;
    f.transport->enqueue(200, QJsonDocument(startReply()).toJson());
    // Surrounding white space is trimmed and the code upper-cased, so the body below must hold
    // STEAM.
    const StoreDeviceAuthorization authorization = runSync(f.client.startLinking(QStringLiteral("  steam\n"), QStringLiteral("tok")));
    EXPECT_EQ(authorization.deviceCode, QStringLiteral("dev-123"));
    EXPECT_EQ(authorization.verificationURL, QUrl(QStringLiteral("https://service.test/link")));
    EXPECT_EQ(authorization.expiresIn, 600);
    EXPECT_EQ(authorization.interval, 5);

    const auto &sent = f.transport->sent().at(0);
    EXPECT_EQ(sent.request.url, QUrl(QStringLiteral("https://als.test/v1/login_url")));
    EXPECT_EQ(sent.request.method, "POST");
    EXPECT_EQ(sent.request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent.maximumResponseBytes, 65536);
    const QJsonObject body = QJsonDocument::fromJson(sent.request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("platform")).toString(), QStringLiteral("STEAM"));
    EXPECT_EQ(body.value(QStringLiteral("client_id")).toString(), QStringLiteral("vt-app"));
}

TEST(StoreConnectionClient, StartRepliesFailingAnyCheckAreRefused)
{
    struct Case
    {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool accepted;
    };
    // Builds a change that overwrites one field. The returned lambda keeps the bare key pointer,
    // so pass a string literal, which lives as long as the program.
    const auto set = [](const char *key, QJsonValue value) {
        return [key, value](QJsonObject &o) { o.insert(QLatin1String(key), value); };
    };
    // The limits are tested at their edges: a lifetime of 3600 with an interval of 60 is accepted,
    // while 3601 and 61 are not. The interval must also be shorter than the lifetime, so 5 against
    // 5 is refused, as no poll would fit in between. A missing verification_uri is replaced by the
    // connect page, but a missing complete address has no substitute.
    const Case cases[] = {
        {"lifetime 3600, interval 60", [](QJsonObject &o) { o.insert(QStringLiteral("expires_in"), 3600); o.insert(QStringLiteral("interval"), 60); }, true},
        {"interval equal to the lifetime", [](QJsonObject &o) { o.insert(QStringLiteral("expires_in"), 5); }, false},
        {"interval 0.5", set("interval", 0.5), false},
        {"interval 61", set("interval", 61), false},
        {"lifetime 3601", set("expires_in", 3601), false},
        {"blank device code", set("device_code", QStringLiteral("  ")), false},
        {"device code over 4096 bytes", set("device_code", QString(4097, QLatin1Char('d'))), false},
        {"lifetime as text", set("expires_in", QStringLiteral("600")), false},
        {"no verification page: the connect page", [](QJsonObject &o) { o.remove(QStringLiteral("verification_uri")); }, true},
        {"http verification page", set("verification_uri", QStringLiteral("http://service.test/link")), false},
        {"complete page carries the device code",
         set("verification_uri_complete", QStringLiteral("https://service.test/link?c=dev-123")), false},
        {"complete page carries the access token",
         set("verification_uri_complete", QStringLiteral("https://service.test/link?x=tok-secret")), false},
        {"complete page missing", [](QJsonObject &o) { o.remove(QStringLiteral("verification_uri_complete")); }, false},
    };
    for (const Case &c : cases) {
        Fixture f;
        QJsonObject reply = startReply();
        c.change(reply);
        f.transport->enqueue(200, QJsonDocument(reply).toJson());
        // The access token has to match the text in the case where the complete page carries it.
        // Together with the device code case, this shows that neither credential may appear in an
        // address that a browser will open.
        const auto failure = failureOf(f.client.startLinking(QStringLiteral("STEAM"), QStringLiteral("tok-secret")));
        EXPECT_EQ(failure, c.accepted ? std::nullopt : std::optional<Kind>(Kind::schema)) << c.name;
    }
}

TEST(StoreConnectionClient, VerificationPagesOnlyOnAllowedHttpsDomains)
{
    Fixture f;
    struct Case
    {
        const char *url;
        bool accepted;
    };
    // Host names are compared without case, and port 443 may be written out because it is the
    // default for https. A subdomain must end in a dot plus the allowed domain, so a.b.maker.test
    // passes while evilservice.test fails, and an allowed name at the front of a longer host does
    // not count. User info, fragments and parameters named after a credential are refused too, the
    // latter whatever their case.
    const Case cases[] = {
        {"https://service.test/link", true},
        {"https://SERVICE.test:443/link", true},
        {"https://a.b.maker.test/x?user_code=1", true},
        {"https://go.short.test/c", true},
        {"https://service.test:8443/link", false},
        {"https://service.test/link#frag", false},
        {"https://user@service.test/link", false},
        {"https://service.test/link?Device_Code=1", false},
        {"https://service.test/link?access_token=1", false},
        {"https://evilservice.test/link", false},
        {"https://service.test.evil.example/link", false},
        {"http://service.test/link", false},
        {"service.test/link", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.client.validatedVerificationURL(QString::fromLatin1(c.url)).has_value(), c.accepted) << c.url;
    // An address of 8213 characters on an allowed host is still refused, so length is a check of
    // its own.
    EXPECT_FALSE(f.client.validatedVerificationURL(QStringLiteral("https://service.test/") + QString(8192, QLatin1Char('a'))));
}

TEST(StoreConnectionClient, TokenPollAnswers)
{
    // A case fills in either result or failure and leaves the other empty. failureStatus stays 0
    // unless the error carries an HTTP status.
    struct Case
    {
        int status;
        QByteArray body;
        std::optional<StoreTokenPollResult> result;
        std::optional<Kind> failure;
        int failureStatus = 0;
    };
    // With status 400 the error field of the body decides: two codes mean keep polling, the others
    // end the attempt. An unknown code or a body that is not JSON falls back to the status itself.
    // For 200 and 204 the body is not consulted, so "anything" still means linked.
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", StoreTokenPollResult::pending, {}},
        {400, R"({"error":"slow_down"})", StoreTokenPollResult::slowDown, {}},
        {400, R"({"error":"expired_token"})", {}, Kind::expired},
        {400, R"({"error":"invalid_grant"})", {}, Kind::expired},
        {400, R"({"error":"access_denied"})", {}, Kind::denied},
        {400, R"({"error":"something_else"})", {}, Kind::httpStatus, 400},
        {400, "not json", {}, Kind::httpStatus, 400},
        {200, "anything", StoreTokenPollResult::linked, {}},
        {204, "", StoreTokenPollResult::linked, {}},
        {429, "", {}, Kind::rateLimited},
        {404, "", {}, Kind::schema},
    };
    for (const Case &c : cases) {
        Fixture f;
        f.transport->enqueue(c.status, c.body);
        // Both branches compare with the case, so a result where a failure was expected meets an
        // empty optional and fails, and the same holds the other way round.
        try {
            const StoreTokenPollResult result = runSync(f.client.pollLinkingToken(QStringLiteral("dev-123")));
            EXPECT_EQ(std::optional(result), c.result) << c.body.constData();
        } catch (const StoreConnectionError &e) {
            EXPECT_EQ(std::optional(e.kind()), c.failure) << c.body.constData();
            EXPECT_EQ(e.status(), c.failureStatus);
        }
        const HTTPRequest &request = f.transport->sent().at(0).request;
        EXPECT_TRUE(request.header("Authorization").isNull()) << "the device code is the only credential";
        EXPECT_EQ(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("device_code")).toString(),
                  QStringLiteral("dev-123"));
    }
    // The timeout is the one request recorded here. The poll with an empty code must leave the
    // count at 1.
    Fixture f;
    f.transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_EQ(failureOf(f.client.pollLinkingToken(QStringLiteral("d"))), Kind::network);
    EXPECT_EQ(failureOf(f.client.pollLinkingToken(QString())), Kind::schema);
    EXPECT_TRUE(f.transport->sent().size() == 1) << "an empty device code sends nothing";
}

TEST(StoreConnectionClient, RetryAfterIsANumberOfSeconds)
{
    struct Case
    {
        const char *header;
        std::optional<double> seconds;
    };
    // Fractions are accepted, while a leading space, a sign, a date or an infinite value gives no
    // seconds. These are different rules from the library sync client, which trims, reads dates
    // and refuses 2.5. The error is still a rate limit when the header cannot be read; it just
    // carries no wait.
    for (const Case c : {Case{"30", 30.0}, Case{"2.5", 2.5}, Case{" 30", std::nullopt}, Case{"-1", std::nullopt},
                         Case{"Sun, 01 Mar 2026 12:00:30 GMT", std::nullopt}, Case{"inf", std::nullopt}}) {
        Fixture f;
        f.transport->enqueue(429, "", {{"Retry-After", c.header}});
        try {
            runSync(f.client.pollLinkingToken(QStringLiteral("d")));
            ADD_FAILURE() << c.header;
        } catch (const StoreConnectionError &e) {
            EXPECT_EQ(e, StoreConnectionError::rateLimited(c.seconds)) << c.header;
        }
    }
}

TEST(StoreConnectionClient, UnlinkAndCodeLimits)
{
    Fixture f;
    f.transport->enqueue(204, "");
    runSync(f.client.unlink(QStringLiteral("ea app/x"), QStringLiteral("tok")));
    const HTTPRequest &request = f.transport->sent().at(0).request;
    // The code is upper-cased before it is escaped, and the slash becomes %2F so that it remains
    // inside one path segment.
    EXPECT_EQ(request.url.toEncoded(), "https://als.test/v1/linking/EA%20APP%2FX");
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");

    f.transport->enqueue(404, "");
    EXPECT_EQ(failureOf(f.client.unlink(QStringLiteral("STEAM"), QStringLiteral("t"))), Kind::schema);
    // The connection is lost after a DELETE may have reached the service, so the account could
    // already be unlinked; the kind tells the caller that the outcome is open.
    f.transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::networkConnectionLost,
                                                                     QNetworkReply::RemoteHostClosedError)));
    EXPECT_EQ(failureOf(f.client.unlink(QStringLiteral("STEAM"), QStringLiteral("t"))), Kind::networkAmbiguous);

    // Of the three calls below, the code of 128 characters is sent, while 129 characters and a
    // code that is blank after trimming are refused beforehand. That is why the count may grow by
    // exactly one. The fallback would answer 204 to the others too, so a missing check would show
    // up as a success.
    const auto before = f.transport->sent().size();
    f.transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(204, ""); });
    EXPECT_EQ(failureOf(f.client.unlink(QString(128, QLatin1Char('a')), QStringLiteral("t"))), std::nullopt);
    EXPECT_EQ(failureOf(f.client.unlink(QString(129, QLatin1Char('a')), QStringLiteral("t"))), Kind::schema);
    EXPECT_EQ(failureOf(f.client.startLinking(QStringLiteral("   "), QStringLiteral("t"))), Kind::schema);
    EXPECT_EQ(f.transport->sent().size(), before + 1);
}

TEST(StoreConnectionClient, RepliesOverTheCapAreRefused)
{
    Fixture f;
    f.transport->enqueue(200, QByteArray(65537, ' '));
    EXPECT_EQ(failureOf(f.client.startLinking(QStringLiteral("STEAM"), QStringLiteral("secret-token"))), Kind::schema);

    QJsonObject reply = startReply();
    // The empty padding field is inserted before measuring, so base already includes its name,
    // quotes and comma. Each ASCII letter then adds one byte, and 65536 - base letters bring the
    // compact reply to exactly the cap. It must still be accepted, which makes the limit inclusive
    // and shows that an extra field does no harm.
    reply.insert(QStringLiteral("padding"), QString());
    const qsizetype base = QJsonDocument(reply).toJson(QJsonDocument::Compact).size();
    reply.insert(QStringLiteral("padding"), QString(65536 - base, QLatin1Char('p')));
    const QByteArray padded = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    ASSERT_EQ(padded.size(), 65536);
    f.transport->enqueue(200, padded);
    EXPECT_EQ(failureOf(f.client.startLinking(QStringLiteral("STEAM"), QStringLiteral("secret-token"))), std::nullopt);
}

TEST(StoreConnectionClient, InsecureBaseAddressesSendNothing)
{
    // Plain http would expose the bearer token on the way, and the second base carries user info.
    // Both end as schema errors, and the empty record proves that the check comes before the
    // request.
    for (const char *base : {"http://als.test", "https://user:pw@als.test"}) {
        auto transport = std::make_shared<FakeHTTPTransport>();
        // Starts from the valid contract and changes just the base address, so the refusal cannot
        // come from another setting.
        StoreConnectionContract c = contract();
        c.alsBaseURL = QUrl(QString::fromLatin1(base));
        GFNStoreConnectionClient client(transport, c, nullptr);
        EXPECT_EQ(failureOf(client.startLinking(QStringLiteral("STEAM"), QStringLiteral("t"))), Kind::schema) << base;
        EXPECT_TRUE(transport->sent().isEmpty());
    }
}

} // namespace
} // namespace veltrana
