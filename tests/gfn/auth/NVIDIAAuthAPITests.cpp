/*
 * Pins down the wire behaviour of the login API client: which requests it sends, in what order,
 * and how it turns replies into values or typed errors. A fake transport hands out queued replies
 * and records requests, so a test queues its answers first, runs the call, then inspects what was
 * sent. Time comes from a virtual clock that moves only when a test advances it, which makes waits
 * and expiry times exact. Recorded requests add up within a test, so later indexes and counts
 * include the earlier calls.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/AuthError.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"

#include "tests/gfn/auth/AuthTestData.h"
#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeHTTPTransport;
using testing::jsonBytes;
using testing::runSync;
using testing::Started;

// The form fields of a request body, in order.
QList<std::pair<QString, QString>> formFields(const QByteArray &body)
{
    // QUrlQuery does not read a plus sign as a space, so pluses become %20 first. Encoded pluses
    // (%2B) are decoded only in the next step and stay pluses.
    QUrlQuery query(QString::fromUtf8(body).replace(QLatin1Char('+'), QStringLiteral("%20")));
    return query.queryItems(QUrl::FullyDecoded);
}

// Comparing this list with an expected one catches a missing, extra or reordered field in a single
// check.
QStringList fieldNames(const QByteArray &body)
{
    QStringList names;
    for (const auto &[name, value] : formFields(body))
        names << name;
    return names;
}

// Returns the first match. An absent field and an empty one both compare equal to an empty string,
// so use fieldNames() to check presence.
QString field(const QByteArray &body, const QString &name)
{
    for (const auto &[key, value] : formFields(body)) {
        if (key == name)
            return value;
    }
    return {};
}

// Callers name only the error type; the result type is deduced from the task. An exception of
// another type passes straight through and fails the test.
template <typename E, typename T>
E failureOf(QCoro::Task<T> task)
{
    try {
        runSync(std::move(task));
    } catch (const E &error) {
        return error;
    }
    // Thrown outside the try block, so a task that succeeds can't be mistaken for one that failed
    // as expected.
    throw std::runtime_error("the expected error was not thrown");
}

class NVIDIAAuthAPITest : public ::testing::Test
{
protected:
    NVIDIAAuthAPITest()
    {
        m_configuration.serviceDiscoveryURL = QUrl(QStringLiteral("https://discovery.example/v1/serviceUrls"));
        m_configuration.loginServiceBaseURL = QUrl(QStringLiteral("https://login.example"));
        m_configuration.primaryClientID = QStringLiteral("PRIMARY-client-id");
        m_configuration.secondaryClientID = QStringLiteral("SECONDARY-client-id");
        m_configuration.loginOrigin = QStringLiteral("https://origin");
        m_configuration.partnerDisplayName = QStringLiteral("Partner");
    }

    // The client is built at the first call and reused afterwards. A test that needs other
    // settings must change m_configuration before that call.
    NVIDIAAuthAPI &api()
    {
        if (!m_api)
            m_api = std::make_unique<NVIDIAAuthAPI>(m_configuration, m_transport, m_clock.timeSource());
        return *m_api;
    }

    // The index counts from the start of the test and must refer to a request already sent, since
    // at() does not accept one out of range.
    [[nodiscard]] QByteArray sentBody(qsizetype index) const { return m_transport->sent().at(index).request.body; }
    [[nodiscard]] QString sentPath(qsizetype index) const { return m_transport->sent().at(index).request.url.path(); }

    // Passing nullopt leaves expires_in out of the reply, which lets a test reach the default
    // lifetime.
    static QByteArray tokenReply(const QString &access, std::optional<qint64> expiresIn = 3600)
    {
        QJsonObject reply{{"access_token", access}};
        if (expiresIn)
            reply.insert("expires_in", *expiresIn);
        return jsonBytes(reply);
    }

    GFNAuthConfiguration m_configuration;
    std::shared_ptr<FakeHTTPTransport> m_transport = std::make_shared<FakeHTTPTransport>();
    VirtualClock m_clock;
    // Declared last so that it is destroyed first, while the transport and the clock still exist.
    std::unique_ptr<NVIDIAAuthAPI> m_api;
};

// ---- Discovery ----

QJsonObject endpoint(const char *code, std::optional<int> priority, const char *url = "https://cm.example")
{
    // The ID and the name are derived from the code, so "X" gives "idp-X" and "Name X" and each
    // entry can be recognised in the result.
    QJsonObject object{{"idpId", QStringLiteral("idp-") + QLatin1String(code)},
                       {"loginProviderCode", code},
                       {"loginProviderDisplayName", QStringLiteral("Name ") + QLatin1String(code)},
                       {"streamingServiceUrl", url}};
    // Without a value the key is left out altogether, which is a different input from a priority
    // of 0.
    if (priority)
        object.insert("loginProviderPriority", *priority);
    return object;
}

// X leads as the default despite its priority of 5. Y (1) comes before W (3) although the
// preferred list names W first: that list decides the group, and priority decides the order inside
// it. The outer defaultProvider, Z, has no effect here because the one inside gfnServiceInfo is
// used.
TEST_F(NVIDIAAuthAPITest, DiscoveryOrdersDefaultThenPreferredThenOthersByPriority)
{
    const QJsonObject reply{
        {"gfnServiceInfo",
         QJsonObject{{"defaultProvider", "X"},
                     {"loginPreferredProviders", QJsonArray{"W", "Y"}},
                     {"gfnServiceEndpoints", QJsonArray{endpoint("X", 5), endpoint("Y", 1), endpoint("Z", 0),
                                                        endpoint("W", 3), endpoint("BPC", std::nullopt, "https://b/"),
                                                        endpoint("bpc", 9)}}}},
        {"defaultProvider", "Z"}};
    m_transport->enqueue(200, jsonBytes(reply));
    const QList<LoginProvider> providers = runSync(api().discoverProviders());

    QStringList codes;
    for (const auto &provider : providers)
        codes << provider.code;
    // Z and BPC share a class and a priority: they keep their reply order.
    EXPECT_EQ(codes, (QStringList{"X", "Y", "W", "Z", "BPC", "bpc"}));
    // The configured partner name replaces the reply's name for the code "BPC" only. The lowercase
    // "bpc" entry keeps its own, so the comparison is case-sensitive.
    EXPECT_EQ(providers[4].displayName, QStringLiteral("Partner"));
    // This entry had no priority in the reply, and a missing one counts as 0.
    EXPECT_EQ(providers[4].priority, 0);
    EXPECT_EQ(providers[4].streamingServiceUrl, QStringLiteral("https://b/"));
    EXPECT_EQ(providers[5].displayName, QStringLiteral("Name bpc"));
    EXPECT_EQ(providers[0].streamingServiceUrl, QStringLiteral("https://cm.example/"));

    const HTTPRequest &request = m_transport->sent().at(0).request;
    EXPECT_EQ(request.method, QByteArrayLiteral("GET"));
    EXPECT_EQ(request.header("Accept"), QByteArrayLiteral("application/json"));
    EXPECT_EQ(request.header("User-Agent"), NVIDIAAuthAPI::desktopUserAgent().toUtf8());
    // Fixes the length of the string, so an accidental edit or a lost space is noticed even though
    // the header check above would still pass.
    EXPECT_EQ(NVIDIAAuthAPI::desktopUserAgent().size(), 161);
}

TEST_F(NVIDIAAuthAPITest, DiscoveryEdgeReplies)
{
    // Without gfnServiceInfo the result is an empty list and not an error, even if default and
    // preferred providers are named.
    m_transport->enqueue(200, R"({"defaultProvider":"X","loginPreferredProviders":["X"]})");
    EXPECT_TRUE(runSync(api().discoverProviders()).isEmpty());

    // The only endpoint has an ID but no code, name or address. It is not skipped: the whole call
    // fails.
    m_transport->enqueue(200, jsonBytes({{"gfnServiceInfo", QJsonObject{{"gfnServiceEndpoints",
                                                                         QJsonArray{QJsonObject{{"idpId", "i"}}}}}}}));
    EXPECT_THROW(runSync(api().discoverProviders()), JSONDecodeError);

    // The reply body becomes part of the error text, so token values have to be masked before they
    // get there.
    m_transport->enqueue(503, R"({"access_token":"secret-value"})");
    const auto error = failureOf<AuthError>(api().discoverProviders());
    EXPECT_EQ(error.kind(), AuthError::Kind::requestFailed);
    EXPECT_EQ(error.text(), QStringLiteral("Provider discovery failed: HTTP 503: {\"access_token\":\"<redacted>\"}"));
}

// ---- Device authorisation ----

TEST_F(NVIDIAAuthAPITest, DeviceAuthorisationSendsTheFormFieldsInOrder)
{
    const QByteArray reply = R"({"user_code":"ABCD","device_code":"dc","verification_uri":"https://v",
        "verification_uri_complete":"https://v?c=ABCD","expires_in":600,"interval":5})";
    // Queued twice because the test starts two device flows, and each takes one reply.
    m_transport->enqueue(200, reply);
    m_transport->enqueue(200, reply);
    const DeviceFlowResponse flow = runSync(api().startDeviceFlow(std::nullopt));
    EXPECT_EQ(flow.userCode, QStringLiteral("ABCD"));
    EXPECT_EQ(flow.interval, 5);
    EXPECT_EQ(fieldNames(sentBody(0)), (QStringList{"client_id", "scope", "device_id", "display_name"}));
    EXPECT_EQ(field(sentBody(0), "scope"), QStringLiteral("openid consent email tk_client age"));
    // The second flow below sends an ID ending in 2, so the same client uses a new device ID for
    // each of these calls.
    EXPECT_EQ(field(sentBody(0), "device_id"), QStringLiteral("00000000-0000-0000-0000-000000000001"));
    EXPECT_EQ(field(sentBody(0), "display_name"), QStringLiteral("Veltrana on Linux"));
    EXPECT_EQ(field(sentBody(0), "client_id"), QStringLiteral("PRIMARY-client-id"));
    EXPECT_EQ(sentPath(0), QStringLiteral("/device/authorize"));
    EXPECT_EQ(m_transport->sent().at(0).request.header("Content-Type"),
              QByteArrayLiteral("application/x-www-form-urlencoded; charset=UTF-8"));

    (void)runSync(api().startDeviceFlow(QString()));
    // An empty provider ID is still a value, so idp_id is sent, whereas nullopt above left the
    // field out.
    EXPECT_EQ(fieldNames(sentBody(1)), (QStringList{"client_id", "scope", "device_id", "display_name", "idp_id"}));
    EXPECT_EQ(field(sentBody(1), "device_id"), QStringLiteral("00000000-0000-0000-0000-000000000002"));
}

TEST_F(NVIDIAAuthAPITest, DeviceAuthorisationRefusals)
{
    const QByteArray valid = R"({"user_code":"A","device_code":"d","verification_uri":"v",
        "verification_uri_complete":"vc","expires_in":600,"interval":5})";
    // The body is complete and valid, so only the status can cause the failure: this call accepts
    // 200, not 201. The error text masks both codes but keeps the addresses and times readable.
    m_transport->enqueue(201, valid);
    EXPECT_EQ(failureOf<AuthError>(api().startDeviceFlow(std::nullopt)).text(),
              QStringLiteral("Device login failed: HTTP 201: {\"device_code\":\"<redacted>\",\"expires_in\":600,"
                             "\"interval\":5,\"user_code\":\"<redacted>\",\"verification_uri\":\"v\","
                             "\"verification_uri_complete\":\"vc\"}"));
    // The same reply without verification_uri_complete, which is therefore a required field.
    m_transport->enqueue(200, R"({"user_code":"A","device_code":"d","verification_uri":"v","expires_in":600,"interval":5})");
    EXPECT_THROW(runSync(api().startDeviceFlow(std::nullopt)), JSONDecodeError);
}

// ---- Polling ----

TEST_F(NVIDIAAuthAPITest, PollingWaitsBeforeEachRequestAndSlowsDown)
{
    // The waits follow from these replies: 5 s to the first request, 5 s more after the pending
    // answer (10), then 10 s after the first slow_down (20) and 15 s after the second (35).
    m_transport->enqueue(400, R"({"error":"authorization_pending"})");
    m_transport->enqueue(400, R"({"error":"slow_down"})");
    m_transport->enqueue(400, R"({"error":"slow_down"})");
    m_transport->enqueue(200, tokenReply(QStringLiteral("access"), std::nullopt));
    const QDateTime start = m_clock.now();
    // The poll is left running while the test moves the clock. Waiting for it here would block,
    // since nothing else advances virtual time.
    Started<AuthTokens> poll(api().pollDeviceFlow(QStringLiteral("dc"), 5, 600));

    QList<qint64> requestTimes;
    // The limit of ten rounds makes a poll that never finishes fail the check below instead of
    // looping forever.
    for (int i = 0; i < 10 && !poll.isDone(); ++i) {
        ASSERT_TRUE(m_clock.advanceToNextDeadline());
        requestTimes << start.secsTo(m_clock.now());
    }
    ASSERT_TRUE(poll.isDone());
    // 5 s before the first request; pending keeps 5; each slow_down adds 5.
    EXPECT_EQ(requestTimes, (QList<qint64>{5, 10, 20, 35}));
    const AuthTokens tokens = poll.value();
    EXPECT_EQ(tokens.accessToken, QStringLiteral("access"));
    // The reply had no expires_in, so the lifetime defaults to 86400 s, one day, counted from the
    // moment of the last request.
    EXPECT_EQ(tokens.expiresAt, m_clock.now().addSecs(86400));
    EXPECT_EQ(fieldNames(sentBody(0)), (QStringList{"grant_type", "device_code", "client_id"}));
    EXPECT_EQ(field(sentBody(0), "grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
}

TEST_F(NVIDIAAuthAPITest, PollingOutcomes)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        QString text;
    };
    // The description is preferred over the bare error code when both are present. A body that
    // isn't JSON is reported only by its size: "<html>oops</html>" is 6 + 4 + 7 = 17 bytes.
    const Case cases[] = {
        {"expired", 400, R"({"error":"expired_token"})", "Login code expired. Please try again."},
        {"denied", 400, R"({"error":"access_denied"})", "Login was denied."},
        {"other with description", 400, R"({"error":"bad","error_description":"Bad thing"})", "Device login failed: Bad thing"},
        {"other without description", 400, R"({"error":"bad"})", "Device login failed: bad"},
        {"html", 500, "<html>oops</html>", "Device login failed: HTTP 500: (non-JSON response, 17 bytes)"},
    };
    for (const Case &c : cases) {
        m_transport->enqueue(c.status, c.body);
        Started<AuthTokens> poll(api().pollDeviceFlow(QStringLiteral("dc"), 5, 600));
        // Covers exactly the first wait. Each of these answers must end the poll at once, without
        // another round.
        m_clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(poll.isDone()) << c.name;
        try {
            poll.rethrow();
            // Reached only if the poll gave a value. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << c.name << " succeeded";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.text(), c.text) << c.name;
        }
    }
}

TEST_F(NVIDIAAuthAPITest, PollingStopsAtTheDeadlineAndOnCancellation)
{
    // With a lifetime of 0 the code has already expired, so the poll ends before any request is
    // made.
    EXPECT_EQ(failureOf<AuthError>(api().pollDeviceFlow(QStringLiteral("dc"), 5, 0)).kind(),
              AuthError::Kind::deviceFlowExpired);
    EXPECT_TRUE(m_transport->sent().isEmpty());

    // A slow_down answered after the deadline is an expiry, not another wait.
    m_transport->enqueue(400, R"({"error":"slow_down"})");
    // Interval and lifetime are both 10 s, so the only request falls exactly on the deadline and
    // is still sent.
    Started<AuthTokens> late(api().pollDeviceFlow(QStringLiteral("dc"), 10, 10));
    m_clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(late.isDone());
    EXPECT_THROW(late.rethrow(), AuthError);

    CancellationSource cancel;
    Started<AuthTokens> cancelled(api().pollDeviceFlow(QStringLiteral("dc"), 5, 600, cancel.token()));
    // The clock is not advanced, so the poll can finish only because cancelling ends its wait.
    // Draining the events gives it the chance to resume.
    cancel.cancel();
    testing::drainEvents();
    ASSERT_TRUE(cancelled.isDone());
    EXPECT_THROW(cancelled.rethrow(), CancellationError);
    // The one request belongs to the late poll above; the cancelled poll sent none.
    EXPECT_EQ(m_transport->sent().size(), 1);
}

// ---- Grants ----

TEST_F(NVIDIAAuthAPITest, RefreshGrantMovesToTheSecondClientOnlyOn4xx)
{
    // The first reply goes to the primary client ID and the second to the secondary one, which is
    // asked because a 400 counts as a refusal.
    m_transport->enqueue(400, R"({"error":"invalid_client"})");
    m_transport->enqueue(200, jsonBytes({{"access_token", "new"}, {"refresh_token", "r2"}, {"expires_in", 100},
                                         {"client_token", "ct"}}));
    const AuthTokens tokens = runSync(api().refreshTokens(QStringLiteral("r1")));
    EXPECT_EQ(tokens.accessToken, QStringLiteral("new"));
    EXPECT_EQ(tokens.refreshToken, QStringLiteral("r2"));
    EXPECT_EQ(tokens.expiresAt, m_clock.now().addSecs(100));
    EXPECT_EQ(tokens.clientToken, QStringLiteral("ct"));
    // A client token that arrives without its own lifetime has no expiry set. The access token's
    // 100 s is not applied to it.
    EXPECT_FALSE(tokens.clientTokenExpiresAt);
    EXPECT_EQ(field(sentBody(0), "client_id"), QStringLiteral("PRIMARY-client-id"));
    EXPECT_EQ(field(sentBody(1), "client_id"), QStringLiteral("SECONDARY-client-id"));
    EXPECT_EQ(fieldNames(sentBody(0)), (QStringList{"grant_type", "refresh_token", "client_id"}));
    EXPECT_TRUE(m_transport->sent().at(0).request.header("Accept").isEmpty());
    EXPECT_EQ(m_transport->sent().at(0).request.header("Origin"), QByteArrayLiteral("https://origin"));

    // When both client IDs are refused, the text is a fixed one and names neither status.
    m_transport->enqueue(401, "");
    m_transport->enqueue(403, "");
    const auto rejected = failureOf<AuthError>(api().refreshTokens(QStringLiteral("r1")));
    EXPECT_EQ(rejected.text(), QStringLiteral("Token refresh failed: Refresh token rejected by all known client IDs."));
    EXPECT_TRUE(rejected.isRejection());

    // The counts below are relative to this value: each of the next three calls adds exactly one
    // request, which shows that the second client ID was not tried.
    const qsizetype before = m_transport->sent().size();
    m_transport->enqueue(500, R"({"refresh_token":"leak"})");
    const auto serverError = failureOf<AuthError>(api().refreshTokens(QStringLiteral("r1")));
    EXPECT_EQ(serverError.text(), QStringLiteral("Token refresh failed: HTTP 500: {\"refresh_token\":\"<redacted>\"}"));
    EXPECT_FALSE(serverError.isRejection());
    EXPECT_EQ(m_transport->sent().size(), before + 1);

    // A successful status without an access token is a decoding error, not a refusal, so it
    // doesn't lead to another attempt either.
    m_transport->enqueue(200, R"({"expires_in":5})");
    EXPECT_THROW(runSync(api().refreshTokens(QStringLiteral("r1"))), JSONDecodeError);
    EXPECT_EQ(m_transport->sent().size(), before + 2);

    // A transport failure reaches the caller as the NetworkError it was, not wrapped in an
    // AuthError.
    m_transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_THROW(runSync(api().refreshTokens(QStringLiteral("r1"))), NetworkError);
    EXPECT_EQ(m_transport->sent().size(), before + 3);
}

// The order of client IDs is the reverse of the refresh grant's. With both refused, the error
// describes the second answer (401), not the first (400).
TEST_F(NVIDIAAuthAPITest, ClientTokenGrantTriesSecondaryFirstAndKeepsTheLastRefusal)
{
    m_transport->enqueue(400, "");
    m_transport->enqueue(401, R"({"error":"nope"})");
    const auto rejected = failureOf<AuthError>(api().refreshWithClientToken(QStringLiteral("ct"), QStringLiteral("sub-1")));
    EXPECT_EQ(rejected.text(), QStringLiteral("Failed to obtain client token: HTTP 401: {\"error\":\"nope\"}"));
    EXPECT_TRUE(rejected.isRejection());
    EXPECT_EQ(field(sentBody(0), "client_id"), QStringLiteral("SECONDARY-client-id"));
    EXPECT_EQ(field(sentBody(1), "client_id"), QStringLiteral("PRIMARY-client-id"));
    EXPECT_EQ(fieldNames(sentBody(0)), (QStringList{"grant_type", "client_token", "client_id", "sub"}));
    EXPECT_EQ(field(sentBody(0), "grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:client_token"));
    EXPECT_EQ(m_transport->sent().at(0).request.header("Accept"), QByteArrayLiteral("application/json, text/plain, */*"));

    // A 503 ends the call after one request, which brings the total to three: two from the refused
    // call and this one.
    m_transport->enqueue(503, "");
    const auto unavailable = failureOf<AuthError>(api().refreshWithClientToken(QStringLiteral("ct"), QStringLiteral("s")));
    EXPECT_EQ(unavailable.text(), QStringLiteral("Failed to obtain client token: HTTP 503: (empty)"));
    EXPECT_FALSE(unavailable.isRejection());
    EXPECT_EQ(m_transport->sent().size(), 3);

    m_transport->enqueue(200, tokenReply(QStringLiteral("fresh")));
    EXPECT_EQ(runSync(api().refreshWithClientToken(QStringLiteral("ct"), QStringLiteral("s"))).accessToken,
              QStringLiteral("fresh"));
}

TEST_F(NVIDIAAuthAPITest, TryLaterAnswersAreNoRefusalAndCarryTheServicesWait)
{
    using Operation = std::function<QCoro::Task<void>(NVIDIAAuthAPI &)>;
    // Each entry drops its result and returns Task<void>, so operations with different result
    // types fit in one table and share the checks below.
    const std::pair<const char *, Operation> operations[] = {
        {"refresh-token grant", [](NVIDIAAuthAPI &api) -> QCoro::Task<void> { co_await api.refreshTokens(QStringLiteral("r1")); }},
        {"client-token grant",
         [](NVIDIAAuthAPI &api) -> QCoro::Task<void> { co_await api.refreshWithClientToken(QStringLiteral("ct"), QStringLiteral("s")); }},
        {"client-token fetch", [](NVIDIAAuthAPI &api) -> QCoro::Task<void> { co_await api.fetchClientToken(QStringLiteral("b")); }},
    };
    for (const auto &[name, operation] : operations) {
        // The first three are 4xx codes, yet they must not be treated like a 400 or 401, which
        // would move a grant on to the other client ID.
        for (const int status : {408, 425, 429, 503}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(status));
            const qsizetype before = m_transport->sent().size();
            m_transport->enqueue(status, R"({"access_token":"leak"})", {{"Retry-After", "7"}});
            const auto error = failureOf<AuthError>(operation(api()));
            EXPECT_FALSE(error.isRejection());
            EXPECT_EQ(error.retryAfter(), std::chrono::seconds(7));
            EXPECT_TRUE(error.text().contains(QStringLiteral("HTTP %1: {\"access_token\":\"<redacted>\"}").arg(status)))
                << error.text().toStdString();
            EXPECT_EQ(m_transport->sent().size(), before + 1) << "the other client ID is not asked";
        }
    }
    // A refusal stays one, and carries no wait even when the reply names one.
    m_transport->enqueue(400, "", {{"Retry-After", "7"}});
    const auto refused = failureOf<AuthError>(api().fetchClientToken(QStringLiteral("b")));
    EXPECT_TRUE(refused.isRejection());
    EXPECT_FALSE(refused.retryAfter());
}

TEST_F(NVIDIAAuthAPITest, ClientTokenFetch)
{
    m_transport->enqueue(200, R"({"client_token":"ct"})");
    const ClientTokenGrant grant = runSync(api().fetchClientToken(QStringLiteral("bearer")));
    EXPECT_EQ(grant.clientToken, QStringLiteral("ct"));
    // Without expires_in the client token also gets the default of one day.
    EXPECT_EQ(grant.expiresAt, m_clock.now().addSecs(86400));
    const HTTPRequest &request = m_transport->sent().at(0).request;
    EXPECT_EQ(request.url.path(), QStringLiteral("/client_token"));
    EXPECT_EQ(request.header("Authorization"), QByteArrayLiteral("Bearer bearer"));

    // The body is the same as the accepted one above, so it is the status 201 that makes the call
    // fail.
    m_transport->enqueue(201, R"({"client_token":"ct"})");
    EXPECT_EQ(failureOf<AuthError>(api().fetchClientToken(QStringLiteral("b"))).kind(), AuthError::Kind::clientTokenFailed);
}

TEST_F(NVIDIAAuthAPITest, ClientSecretIsSentOnlyWhenConfigured)
{
    // Set before the first api() call, which builds the client. The refresh test above leaves it
    // unset and sees the same fields without client_secret.
    m_configuration.clientSecret = QStringLiteral("s3cret");
    m_transport->enqueue(200, tokenReply(QStringLiteral("a")));
    (void)runSync(api().refreshTokens(QStringLiteral("r")));
    EXPECT_EQ(fieldNames(sentBody(0)), (QStringList{"grant_type", "refresh_token", "client_id", "client_secret"}));
}

// ---- User ----

TEST_F(NVIDIAAuthAPITest, UserComesFromTheTokenOrTheUserInfoEndpoint)
{
    AuthTokens tokens;
    tokens.accessToken = QStringLiteral("opaque");
    // A readable ID token is enough: the user is taken from its claims and no request is sent.
    tokens.idToken = testing::makeJWT({{"sub", "u1"}, {"gfn_tier", "PRIORITY"}});
    const AuthUser fromClaims = runSync(api().fetchUserInfo(tokens));
    EXPECT_EQ(fromClaims.membershipTier, QStringLiteral("PRIORITY"));
    EXPECT_TRUE(m_transport->sent().isEmpty());

    // An unreadable ID token is not retried as the access token: the endpoint is asked.
    tokens.idToken = QStringLiteral("junk");
    // The access token is made readable on purpose. If it were used in place of the broken ID
    // token, the user ID would be "from-access" and not "u2".
    tokens.accessToken = testing::makeJWT({{"sub", "from-access"}});
    m_transport->enqueue(200, R"({"sub":"u2","email":"bob@example.com","picture":"ignored"})");
    const AuthUser fromEndpoint = runSync(api().fetchUserInfo(tokens));
    EXPECT_EQ(fromEndpoint.userId, QStringLiteral("u2"));
    // With no name in the reply, the part of the e-mail address before the @ is used. The tier
    // falls back to FREE, and the picture field is not taken over as the avatar.
    EXPECT_EQ(fromEndpoint.displayName, QStringLiteral("bob"));
    EXPECT_EQ(fromEndpoint.membershipTier, QStringLiteral("FREE"));
    EXPECT_FALSE(fromEndpoint.avatarUrl);
    EXPECT_EQ(m_transport->sent().at(0).request.header("Authorization"), "Bearer " + tokens.accessToken.toUtf8());

    // No ID token at all also leads to the endpoint. A reply with neither a name nor an e-mail
    // address gives the display name "User".
    tokens.idToken.reset();
    tokens.accessToken = QStringLiteral("opaque");
    m_transport->enqueue(200, R"({"sub":"u3"})");
    EXPECT_EQ(runSync(api().fetchUserInfo(tokens)).displayName, QStringLiteral("User"));

    m_transport->enqueue(401, "");
    EXPECT_EQ(failureOf<AuthError>(api().fetchUserInfo(tokens)).text(), QStringLiteral("User info failed: HTTP 401: (empty)"));
}

// The default user agent is filled in only when the request has none, so a caller can set its own.
// The request goes straight through send(), as the other operations here offer no way to pass
// headers.
TEST_F(NVIDIAAuthAPITest, ARequestThatCarriesAUserAgentKeepsIt)
{
    m_transport->enqueue(200, "");
    HTTPRequest request(QUrl(QStringLiteral("https://x")));
    request.setHeader("User-Agent", "mine");
    (void)runSync(api().send(request));
    EXPECT_EQ(m_transport->sent().at(0).request.header("User-Agent"), QByteArrayLiteral("mine"));
}

} // namespace
} // namespace veltrana
