/*
 * Exercises the cloud session client against a fake HTTP transport and a stepping clock, so that
 * replies are scripted and no poll waits in real time. SessionAPITest builds an access context, a
 * client and a created session; its tests look at the recorded requests and at the typed errors
 * that come back. ReadinessPollTest adds a ready client and session and drives
 * waitUntilReadyToConnect through scripted states to a configuration or a failure. Queued replies
 * are used up in order, so a test must enqueue them in the order in which the client sends its
 * requests.
 */
#include "VeltranaPhone/xbox/session/XboxCloudSessionAPI.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include "tests/support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using APIError = XboxCloudSessionAPIError;
using Operation = XboxCloudSessionAPIOperation;
using StateKind = XboxCloudSessionState::Kind;

// Fixed so that tests can spell out whole MS-CV values: the client appends a dot and a counter,
// which gives ABCDEF0123456789ABCDEF.0 for its first request.
const QString base = QStringLiteral("ABCDEF0123456789ABCDEF");

XboxCloudSessionLaunchSettings launchSettings()
{
    return {QStringLiteral("2.0"), false, false, 0, QStringLiteral("en-US"), true, 0, QStringLiteral("sdk"), QStringLiteral("linux"), false};
}

XboxCloudDeviceInformation desktop()
{
    return {QStringLiteral("com.veltrana.desktop"), QStringLiteral("browser"), QStringLiteral("29.19.17"), QStringLiteral("10.6.57"),
            QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), QStringLiteral("Generic"), QStringLiteral("Desktop"),
            QStringLiteral("smarttv"), QStringLiteral("web"), QStringLiteral("Linux"), QStringLiteral("6.1"), QStringLiteral("x86_64"),
            QStringLiteral("Veltrana"), QStringLiteral("1.0"), 1920, 1080, 96};
}

// Runs the action and returns a copy of the APIError it throws, or nullopt when it throws nothing.
// Other exception types are not caught here; they reach GoogleTest and fail the test, so a
// comparison on the result also proves the type of the error.
std::optional<APIError> failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const APIError &error) {
        return error;
    }
    return std::nullopt;
}

class SessionAPITest : public ::testing::Test
{
protected:
    SessionAPITest() { m_transport = std::make_shared<FakeHTTPTransport>(); }

    XboxCloudSessionAccessContext access()
    {
        XboxCloudSessionAccessContext context;
        context.gsToken = QStringLiteral("GS-TOKEN");
        context.regionBaseURL = QUrl(QStringLiteral("https://east.gssv-play-prod.xboxlive.com"));
        context.market = QStringLiteral("US");
        context.fallbackRegionNames = {QStringLiteral("West")};
        context.systemUpdateGroups = {QStringLiteral("g1")};
        context.routingHeader = QStringLiteral("AFD");
        context.deviceInformation = desktop();
        context.compatibilityProfile.identifier = QStringLiteral("linux-desktop");
        context.compatibilityProfile.launchSDKType = QStringLiteral("web");
        context.compatibilityProfile.launchOSName = QStringLiteral("linux");
        // The coroutine reads m_transferToken when the client asks, not when the context is built,
        // so a test can change the token between two connects. It captures the fixture, which must
        // therefore outlive the clients made from this context.
        context.msaTransferToken = [this](CancellationToken) -> QCoro::Task<QString> {
            ++m_tokenRequests;
            co_return m_transferToken;
        };
        return context;
    }
    // Makes a client whose time, sleep, client session identifier and vector base are under the
    // test's control. Without a transport argument it takes the m_transport of that moment, so
    // replacing m_transport later needs a new client.
    std::shared_ptr<XboxCloudSessionAPI> api(XboxCloudSessionAccessContext context, std::shared_ptr<HTTPTransport> transport = nullptr)
    {
        XboxCloudSessionAPI::Parts parts;
        parts.access = std::move(context);
        parts.transport = transport ? transport : m_transport;
        parts.now = m_clock.now();
        parts.sleep = m_clock.sleep();
        parts.clientSessionIDGenerator = [] { return QStringLiteral("0123456789abcdef012345"); };
        parts.correlationVectorBase = base;
        return XboxCloudSessionAPI::make(std::move(parts));
    }
    // Queues the create reply and uses it up at once. On a fresh client this create takes index 0
    // in sent() and vector number 0, and the counts in the tests include it. The default path has
    // a slash at each end to show that the handle stores it without them.
    XboxCloudSessionHandle created(XboxCloudSessionAPI &client, const char *path = "/v5/sessions/cloud/S1/")
    {
        m_transport->enqueue(200, QByteArray(R"({"sessionPath":")") + path + "\"}");
        return runSync(client.createSession({QStringLiteral("TITLE"), std::nullopt, launchSettings()}));
    }
    static XboxCloudSessionCreateRequest request(std::optional<QString> group = std::nullopt)
    {
        return {QStringLiteral("TITLE"), std::move(group), launchSettings()};
    }
    [[nodiscard]] QByteArray sentHeader(qsizetype index, const QByteArray &name) const
    {
        return m_transport->sent().at(index).request.header(name);
    }

    testing::SteppingClock m_clock;
    std::shared_ptr<FakeHTTPTransport> m_transport;
    QString m_transferToken = QStringLiteral("MSA-TRANSFER");
    int m_tokenRequests = 0;
};

TEST_F(SessionAPITest, CreateSendsTheBodyAndDeviceHeaderAndKnowsTheNormalisedSession)
{
    auto client = api(access());
    const XboxCloudSessionHandle handle = created(*client);
    EXPECT_EQ(handle.sessionPath, QStringLiteral("v5/sessions/cloud/S1"));
    EXPECT_TRUE(client->knowsSession(handle));
    const auto &sent = m_transport->sent().at(0);
    EXPECT_EQ(sent.request.url.toString(), QStringLiteral("https://east.gssv-play-prod.xboxlive.com/v5/sessions/cloud/play"));
    EXPECT_EQ(sent.maximumResponseBytes, 2097152);
    EXPECT_EQ(sent.request.method, QByteArray("POST"));
    EXPECT_EQ(sentHeader(0, "Authorization"), QByteArray("Bearer GS-TOKEN"));
    EXPECT_EQ(sentHeader(0, "MS-CV"), (base + QStringLiteral(".0")).toUtf8());
    EXPECT_EQ(sentHeader(0, "x-xbl-market"), QByteArray("US"));
    EXPECT_EQ(sentHeader(0, "X-GSSV-Routing"), QByteArray("AFD"));
    EXPECT_EQ(sentHeader(0, "Content-Type"), QByteArray("application/json; charset=utf-8"));
    EXPECT_EQ(sentHeader(0, "User-Agent"), QByteArray());
    // The expected value comes from the same function, so this pins which device and profile are
    // used, not the format of the header.
    EXPECT_EQ(sentHeader(0, "X-MS-Device-Info"), deviceInformationHeader(desktop(), access().compatibilityProfile));
    // Hints are off: no group and no fallback regions, whatever the request asks.
    EXPECT_TRUE(sent.request.body.contains(R"("systemUpdateGroup":"")"));
    EXPECT_TRUE(sent.request.body.contains(R"("fallbackRegionNames":[])"));

    m_transport->enqueue(200, R"({"state":"Provisioning"})");
    (void)runSync(client->requestState(handle, 10));
    EXPECT_EQ(sentHeader(1, "X-MS-Device-Info"), QByteArray()) << "only the create request identifies the device";
}

TEST_F(SessionAPITest, RegionalHintsSendOnlyAGroupTheContextOffers)
{
    XboxCloudSessionAccessContext context = access();
    context.compatibilityProfile.usesRegionalAllocationHints = true;
    context.compatibilityProfile.httpUserAgent = QStringLiteral("Veltrana/1.0");
    auto client = api(context);
    // The context offers only g1. Asking for g9 sends an empty group and still succeeds, while the
    // fallback regions go out in both passes.
    for (const auto &[asked, sent] : {std::pair{QStringLiteral("g1"), QByteArray(R"("systemUpdateGroup":"g1")")},
                                      std::pair{QStringLiteral("g9"), QByteArray(R"("systemUpdateGroup":"")")}}) {
        m_transport->enqueue(200, R"({"sessionPath":"s/1"})");
        (void)runSync(client->createSession(request(asked)));
        EXPECT_TRUE(m_transport->sent().last().request.body.contains(sent)) << asked.toStdString();
        EXPECT_TRUE(m_transport->sent().last().request.body.contains(R"("fallbackRegionNames":["West"])"));
        EXPECT_EQ(m_transport->sent().last().request.header("User-Agent"), QByteArray("Veltrana/1.0"));
    }
}

TEST_F(SessionAPITest, BadClientSessionIdentifiersOrSettingsStopTheCreateBeforeAnyRequest)
{
    // Each identifier breaks one rule: upper-case letters, 21 characters, and 23 characters (a
    // generated one of 22 plus a digit).
    for (const QString &identifier : {QStringLiteral("0123456789ABCDEF012345"), QStringLiteral("0123456789abcdef01234"),
                                      XboxCloudSessionAPI::makeClientSessionIdentifier() + QStringLiteral("0")}) {
        XboxCloudSessionAPI::Parts parts;
        parts.access = access();
        parts.transport = m_transport;
        parts.now = m_clock.now();
        parts.sleep = m_clock.sleep();
        parts.clientSessionIDGenerator = [identifier] { return identifier; };
        auto client = XboxCloudSessionAPI::make(std::move(parts));
        EXPECT_EQ(failureOf([&] { (void)runSync(client->createSession(request())); }),
                  APIError::invalidLaunchRequest(APIError::invalidClientSessionIDMessage));
    }
    EXPECT_EQ(XboxCloudSessionAPI::makeClientSessionIdentifier().size(), 22);
    auto client = api(access());
    XboxCloudSessionCreateRequest bad = request();
    bad.launchSettings.highContrast = 3;
    EXPECT_EQ(failureOf([&] { (void)runSync(client->createSession(bad)); })->kind(), APIError::Kind::invalidLaunchRequest);
    // This time a request does go out: a path with a dot-dot segment is refused as a bad payload
    // and not as a bad launch request, because the request itself was fine. It is the single entry
    // that the last check counts.
    m_transport->enqueue(200, R"({"sessionPath":"a/../b"})");
    EXPECT_EQ(failureOf([&] { (void)runSync(client->createSession(request())); }), APIError::invalidPayload(Operation::create));
    EXPECT_EQ(m_transport->sent().size(), 1);
}

TEST_F(SessionAPITest, TimeoutsAndCorrelationVectorsOfEveryRequest)
{
    auto client = api(access());
    const XboxCloudSessionHandle handle = created(*client); // base.0
    // Seconds asked for against milliseconds sent. A finite positive value is capped at 30 s (45
    // gives 30000, 5 gives 5000); zero, negative, infinite and NaN values also end at 30000. NaN
    // has its own case because it compares false with everything, so a plain minimum could let it
    // through.
    const std::pair<double, qint64> timeouts[] = {{0, 30000},     {-1, 30000}, {std::numeric_limits<double>::infinity(), 30000},
                                                  {45, 30000},    {5, 5000},   {std::numeric_limits<double>::quiet_NaN(), 30000}};
    for (const auto &[asked, sent] : timeouts) {
        m_transport->enqueue(200, R"({"state":"Provisioning"})");
        (void)runSync(client->requestState(handle, asked));
        EXPECT_EQ(m_transport->sent().last().request.timeout.count(), sent) << asked;
    }
    EXPECT_EQ(sentHeader(1, "MS-CV"), (base + QStringLiteral(".1")).toUtf8());
    const XboxCloudSignalingContext context = client->signalingContext(handle);
    // The six state requests used .1 to .6, so the context takes .7 and adds a second counter,
    // from .0, for the signalling requests. Using up a number here keeps the next session request,
    // .8, distinct from them.
    EXPECT_EQ(context.correlationVector, base + QStringLiteral(".7.0"));
    m_transport->enqueue(200, "{}");
    (void)runSync(client->keepAlive(handle));
    EXPECT_EQ(m_transport->sent().last().request.header("MS-CV"), (base + QStringLiteral(".8")).toUtf8());
    EXPECT_EQ(m_transport->sent().last().request.url.toString(),
              QStringLiteral("https://east.gssv-play-prod.xboxlive.com/v5/sessions/cloud/S1/keepalive"));
}

TEST_F(SessionAPITest, RetryAfterValues)
{
    auto client = api(access());
    const QDateTime now = m_clock.current;
    const auto httpDate = [](const QDateTime &date) {
        // HTTP dates need English day and month names whatever the user's locale, hence
        // QLocale::c(). GMT is added outside the format string because Qt would read its M as the
        // month.
        return QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " GMT";
    };
    // Seconds and dates both end in the range 0 to 60: 120 and a date 600 s ahead give 60.0, a
    // date 30 s ago gives 0.0. A negative number is not taken as zero but yields nullopt, like an
    // empty or a wordy value. Spaces around a number are ignored.
    const std::pair<QByteArray, std::optional<double>> cases[] = {
        {"120", 60.0}, {"0", 0.0}, {" 2.5 ", 2.5}, {"-1", std::nullopt}, {"", std::nullopt}, {"soon", std::nullopt},
        {httpDate(now.addSecs(30)), 30.0}, {httpDate(now.addSecs(-30)), 0.0}, {httpDate(now.addSecs(600)), 60.0},
    };
    // The same under a locale that writes a comma before the decimals: the header is the
    // service's text, not the user's.
    for (const bool commaDecimals : {false, true}) {
        // The optional lets the locale object exist in the second pass only and ends it with that
        // pass, so the first pass runs under the locale already in force.
        std::optional<veltrana::testing::CommaDecimalLocale> locale;
        if (commaDecimals) {
            locale.emplace();
            ASSERT_TRUE(locale->isActive()) << "no German locale could be built (localedef and the locale sources)";
        }
        for (const auto &[value, expected] : cases) {
            HTTPResponse response;
            response.statusCode = 200;
            response.headers = {{"Retry-After", value}};
            EXPECT_EQ(client->retryAfter(response), expected) << value.toStdString() << (commaDecimals ? " (de_DE)" : "");
        }
        if (commaDecimals) {
            HTTPResponse german;
            german.headers = {{"Retry-After", "2,5"}};
            EXPECT_EQ(client->retryAfter(german), std::nullopt) << "a comma is no decimal point on the wire";
        }
    }
    HTTPResponse none;
    EXPECT_EQ(client->retryAfter(none), std::nullopt);
}

TEST_F(SessionAPITest, FailuresOfTheTransportAndTheService)
{
    auto client = api(access());
    const XboxCloudSessionHandle handle = created(*client);
    // requestState makes a single attempt, so one queued reply gives one failure; the retry after
    // a 503 belongs to waitUntilReadyToConnect.
    m_transport->enqueue(503, R"({"errorDetails":{"code":"Busy.Now"}})");
    const auto busy = failureOf([&] { (void)runSync(client->requestState(handle, 10)); });
    EXPECT_EQ(busy, APIError::httpFailure(Operation::state, 503, QStringLiteral("Busy.Now")));
    EXPECT_EQ(busy->text(), QStringLiteral("Xbox Cloud state failed with Busy.Now (HTTP 503)."));
    m_transport->enqueue(503, "oops");
    EXPECT_EQ(failureOf([&] { (void)runSync(client->requestState(handle, 10)); })->text(),
              QStringLiteral("Xbox Cloud state failed with HTTP 503."));
    m_transport->enqueue(200, QByteArray(2097153, ' '));
    EXPECT_EQ(failureOf([&] { (void)runSync(client->requestConfiguration(handle)); }), APIError::responseTooLarge(Operation::configuration));
    m_transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::timedOut, QNetworkReply::TimeoutError)));
    EXPECT_EQ(failureOf([&] { (void)runSync(client->keepAlive(handle)); }), APIError::transportFailure(Operation::keepAlive));
    // keepAlive needs a JSON value in a successful reply, so an empty body is an error, unlike for
    // connect and deleteSession, while a bare number such as 7 is enough.
    m_transport->enqueue(200, "");
    EXPECT_EQ(failureOf([&] { (void)runSync(client->keepAlive(handle)); }), APIError::invalidPayload(Operation::keepAlive));
    m_transport->enqueue(200, "7");
    EXPECT_EQ(runSync(client->keepAlive(handle)), XboxCloudJSONValue(7));
}

TEST_F(SessionAPITest, TransferURIsMoveTheSessionOnlyToAnXboxLiveHost)
{
    auto client = api(access());
    const XboxCloudSessionHandle handle = created(*client);
    // The host lies outside xboxlive.com, so the whole reply is refused although its state is
    // valid, and the session keeps its old base.
    m_transport->enqueue(200, R"({"state":"Provisioning","transferUri":"https://evil.example.com"})");
    EXPECT_EQ(failureOf([&] { (void)runSync(client->requestState(handle, 10)); }), APIError::invalidPayload(Operation::state));
    EXPECT_EQ(client->sessionBaseURL(handle), QUrl(QStringLiteral("https://east.gssv-play-prod.xboxlive.com")));

    // The default port written out is dropped, so the session's signalling context stays usable.
    m_transport->enqueue(200, R"({"state":"Provisioning","transferUri":"https://West.xboxlive.com:443/"})");
    (void)runSync(client->requestState(handle, 10));
    // The host comes back in lower case and the closing slash is gone. The keep-alive below then
    // goes to the new host under the unchanged session path.
    EXPECT_EQ(client->sessionBaseURL(handle), QUrl(QStringLiteral("https://west.xboxlive.com")));
    EXPECT_EQ(client->signalingContext(handle).endpointBaseURL, QUrl(QStringLiteral("https://west.xboxlive.com")));
    m_transport->enqueue(200, "{}");
    (void)runSync(client->keepAlive(handle));
    EXPECT_EQ(m_transport->sent().last().request.url.toString(), QStringLiteral("https://west.xboxlive.com/v5/sessions/cloud/S1/keepalive"));
}

TEST_F(SessionAPITest, ConnectOnceWithACleanTransferToken)
{
    auto client = api(access());
    const XboxCloudSessionHandle handle = created(*client);
    // 16385 is 16384 + 1. The token is refused before a connect request is sent and the session
    // stays unconnected, so the next call asks for a token again. That makes two token requests;
    // the third connect returns before it asks.
    m_transferToken = QString(16385, QLatin1Char('t'));
    EXPECT_EQ(failureOf([&] { runSync(client->connect(handle)); }), APIError::transferTokenUnavailable());
    m_transferToken = QStringLiteral("MSA-TRANSFER");
    m_transport->enqueue(200, "");
    runSync(client->connect(handle));
    EXPECT_EQ(m_transport->sent().last().request.body, QByteArray(R"({"userToken":"MSA-TRANSFER"})"));
    runSync(client->connect(handle));
    EXPECT_EQ(m_tokenRequests, 2);
    EXPECT_EQ(m_transport->sent().size(), 2) << "a connected session sends nothing and asks for no token";
}

TEST_F(SessionAPITest, DeletedAndUnknownSessionsSendNothing)
{
    auto client = api(access());
    EXPECT_EQ(failureOf([&] { runSync(client->deleteSession(XboxCloudSessionHandle{QStringLiteral("x/y")})); }), APIError::unknownSession());
    EXPECT_TRUE(m_transport->sent().isEmpty());
    const XboxCloudSessionHandle handle = created(*client);
    // Keeping the record after a 500 is what lets the second delete be sent; without it the
    // session could no longer be ended through this client.
    m_transport->enqueue(500, "");
    EXPECT_TRUE(failureOf([&] { runSync(client->deleteSession(handle)); }));
    EXPECT_TRUE(client->knowsSession(handle)) << "a failed delete keeps the record";
    m_transport->enqueue(204, "");
    runSync(client->deleteSession(handle));
    EXPECT_EQ(m_transport->sent().last().request.method, QByteArray("DELETE"));
    EXPECT_EQ(m_transport->sent().last().request.url.path(), QStringLiteral("/v5/sessions/cloud/S1"));
    const qsizetype sent = m_transport->sent().size();
    EXPECT_EQ(failureOf([&] { (void)runSync(client->requestState(handle, 10)); }), APIError::unknownSession());
    EXPECT_EQ(failureOf([&] { (void)client->signalingContext(handle); }), APIError::unknownSession());
    EXPECT_EQ(m_transport->sent().size(), sent);
}

TEST_F(SessionAPITest, SignalingContextsNeedAnExactRoutingHeader)
{
    XboxCloudSessionAccessContext context = access();
    // Differs from AFD only in case. createSession accepts it, so the mismatch first shows when a
    // signalling context is asked for.
    context.routingHeader = QStringLiteral("afd");
    auto client = api(context);
    const XboxCloudSessionHandle handle = created(*client);
    EXPECT_THROW((void)client->signalingContext(handle), XboxCloudSignalingError);
    // Create took 0 and the failed context took 1, so 2 is the next number. Not going back keeps a
    // number from being used twice.
    EXPECT_EQ(client->correlationVectorSequence(), 2) << "the vector is used even when the check fails";
    EXPECT_EQ(access().description(),
              QStringLiteral("XboxCloudSessionAccessContext(gsToken: <redacted>, region: east.gssv-play-prod.xboxlive.com, market: US, "
                             "fallbackRegions: 1, systemUpdateGroups: 1, profile: linux-desktop, msaTransferToken: <redacted>)"));
}

// ---- Readiness polling --------------------------------------------------------------------------

class ReadinessPollTest : public SessionAPITest
{
protected:
    // Runs after the fixture's constructor. Some tests call it again for a fresh client and
    // session inside a loop; the clock, its sleeps, m_snapshots and the current transport carry
    // over, so those tests measure from a new start or clear what they compare.
    void SetUp() override
    {
        m_client = api(access());
        m_handle = created(*m_client);
    }
    // Queues one reply per poll, in order. A connect needs its own reply queued between the states
    // around it, or the next state would be taken as the answer to the connect.
    void replyStates(std::initializer_list<const char *> states)
    {
        for (const char *state : states)
            m_transport->enqueue(200, QByteArray(R"({"state":")") + state + "\"}");
    }
    void replyConfiguration()
    {
        m_transport->enqueue(200, R"({"serverDetails":{"ipV4Address":"10.0.0.1","ipV4Port":1000},"keepAlivePulseInSeconds":30})");
    }
    // Waits on the session made in SetUp and records each snapshot handed to the callback.
    // m_snapshots is not cleared here, so repeated runs add up.
    XboxCloudProvisionedSession run(CancellationToken cancel = {})
    {
        return runSync(m_client->waitUntilReadyToConnect(
            m_handle,
            [this](XboxCloudSessionStateSnapshot snapshot) -> QCoro::Task<> {
                m_snapshots << snapshot;
                co_return;
            },
            cancel));
    }
    std::optional<APIError> runFailure()
    {
        return failureOf([this] { (void)run(); });
    }
    [[nodiscard]] int requestsTo(const QString &suffix) const
    {
        int count = 0;
        for (const auto &sent : m_transport->sent())
            count += sent.request.url.path().endsWith(suffix) ? 1 : 0;
        return count;
    }

    std::shared_ptr<XboxCloudSessionAPI> m_client;
    XboxCloudSessionHandle m_handle;
    QList<XboxCloudSessionStateSnapshot> m_snapshots;
};

TEST_F(ReadinessPollTest, ConnectsOnceThenPollsProvisioningToTheConfiguration)
{
    replyStates({"ReadyToConnect"});
    m_transport->enqueue(200, ""); // connect
    replyStates({"Provisioning", "Provisioning", "Provisioning", "Provisioned"});
    replyConfiguration();
    const XboxCloudProvisionedSession provisioned = run();
    EXPECT_EQ(provisioned.handle, m_handle);
    EXPECT_EQ(provisioned.configuration.keepAlivePulse, 30);
    EXPECT_EQ(m_snapshots.size(), 5);
    EXPECT_EQ(requestsTo(QStringLiteral("/connect")), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("/configuration")), 1);
    // The three sleeps follow the three Provisioning replies. After connecting, the client polls
    // again at once, and Provisioned goes straight to the configuration.
    EXPECT_EQ(m_clock.sleeps, (QList<double>{2, 2, 2}));
}

TEST_F(ReadinessPollTest, ASecondReadyToConnectWaitsAndDoesNotConnectAgain)
{
    replyStates({"ReadyToConnect"});
    m_transport->enqueue(200, "");
    // The repeated state is treated as one more wait of 2 s. No second connect reply is queued, so
    // another connect would swallow the Provisioned reply.
    replyStates({"ReadyToConnect", "Provisioned"});
    replyConfiguration();
    (void)run();
    EXPECT_EQ(requestsTo(QStringLiteral("/connect")), 1);
    EXPECT_EQ(m_clock.sleeps, (QList<double>{2}));
}

TEST_F(ReadinessPollTest, AQueueWithoutEstimateRunsOutAtTheWholeDeadline)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, R"({"state":"WaitingForResources"})"); });
    const QDateTime start = m_clock.current;
    // 300 is the limit of provisioning polls, and the error carries it even though here it is the
    // queue's time that ran out.
    EXPECT_EQ(runFailure(), APIError::pollingTimedOut(300));
    EXPECT_EQ(start.secsTo(m_clock.current), 900);
    EXPECT_EQ(m_snapshots.size(), 90);
    for (const auto &sent : m_transport->sent()) {
        EXPECT_LE(sent.request.timeout.count(), 30000);
    }
    // The last poll, at 890 s, may only wait until the 900 s mark.
    EXPECT_EQ(m_transport->sent().last().request.timeout.count(), 10000);
}

TEST_F(ReadinessPollTest, TheQueueDeadlineFollowsTheEstimateFromTheStart)
{
    // The deadline is the estimate plus 30 s, held between 60 and 900 s and counted from the start
    // of the run: 600 gives 630, 10 gives 40 and so 60, 1000 gives 1030 and so 900.
    const struct
    {
        QList<double> estimates;
        qint64 endsAfter;
    } cases[] = {
        {{600}, 630},
        {{10}, 60},
        {{1000}, 900},
        {{600, 100}, 630}, // a smaller later estimate never shortens the queue
        {{100, 600}, 630},
    };
    for (const auto &c : cases) {
        // Gives each case its own client and session. The create reply is queued while the
        // previous case's fallback is still set, so a queued reply must win over the fallback.
        SetUp();
        const QDateTime start = m_clock.current;
        auto estimates = std::make_shared<QList<double>>(c.estimates);
        m_transport->setFallback([estimates](const HTTPRequest &) {
            // Hands out the estimates one per poll and repeats the last, so {600, 100} sends 600
            // once and then 100 until the end. The list sits behind a shared pointer because a
            // list captured by value would be const inside the lambda.
            const double estimate = estimates->size() > 1 ? estimates->takeFirst() : estimates->first();
            return FakeHTTPTransport::reply(
                200, QByteArray(R"({"state":"WaitingForResources","estimatedTotalWaitTimeInSeconds":)") + QByteArray::number(estimate) + "}");
        });
        EXPECT_EQ(runFailure(), APIError::pollingTimedOut(300));
        EXPECT_EQ(start.secsTo(m_clock.current), c.endsAfter) << c.estimates.first();
    }
}

TEST_F(ReadinessPollTest, TheProvisioningCountEndsTheRunWithoutAnotherRequest)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, R"({"state":"Provisioning"})"); });
    EXPECT_EQ(runFailure(), APIError::pollingTimedOut(300));
    EXPECT_EQ(requestsTo(QStringLiteral("/state")), 300);
}

TEST_F(ReadinessPollTest, TransientStateFailuresAreRetriedOncePerPoll)
{
    // The failed poll is followed by a 2 s sleep and a second attempt, and Provisioned needs no
    // wait, which leaves one entry in sleeps.
    m_transport->enqueue(503, "");
    replyStates({"Provisioned"});
    replyConfiguration();
    (void)run();
    EXPECT_EQ(m_clock.sleeps, (QList<double>{2}));

    // For 501 and 404 the second reply would succeed, so the expected failure proves that no retry
    // was made. With 503 twice the one retry is used up and the failure comes through.
    for (const auto &[first, second, expected] :
         {std::tuple{503, 503, APIError::httpFailure(Operation::state, 503, std::nullopt)},
          std::tuple{501, 200, APIError::httpFailure(Operation::state, 501, std::nullopt)},
          std::tuple{404, 200, APIError::httpFailure(Operation::state, 404, std::nullopt)}}) {
        // The new transport must be in place before SetUp, which builds the client on it. It also
        // leaves behind the replies that a case without a retry never used.
        m_transport = std::make_shared<FakeHTTPTransport>();
        SetUp();
        m_clock.sleeps.clear();
        m_transport->enqueue(first, "");
        m_transport->enqueue(second, R"({"state":"Provisioned"})");
        replyConfiguration();
        EXPECT_EQ(runFailure(), expected) << first;
    }
    // isEmpty rather than a comparison with an empty list, which UBSan reports as a null pointer
    // handed to a memory comparison.
    EXPECT_TRUE(m_clock.sleeps.isEmpty()) << "404 ends the run at once";
    EXPECT_TRUE(XboxCloudSessionAPI::isTransientStatePollFailure(std::make_exception_ptr(APIError::transportFailure(Operation::state))));
    EXPECT_FALSE(XboxCloudSessionAPI::isTransientStatePollFailure(std::make_exception_ptr(APIError::transportFailure(Operation::connect))));
    EXPECT_FALSE(XboxCloudSessionAPI::isTransientStatePollFailure(std::make_exception_ptr(APIError::invalidPayload(Operation::state))));
}

TEST_F(ReadinessPollTest, FailedAndUnknownStatesEndTheRun)
{
    m_transport->enqueue(200, R"({"state":"Failed","code":"Outer","errorDetails":{"code":"NoCapacity"}})");
    const auto failed = runFailure();
    EXPECT_EQ(failed, APIError::sessionFailed(QStringLiteral("NoCapacity")));
    EXPECT_EQ(failed->text(), QStringLiteral("Xbox Cloud session provisioning failed with NoCapacity."));
    replyStates({"Failed"});
    EXPECT_EQ(runFailure()->text(), QStringLiteral("Xbox Cloud session provisioning failed."));
    // A state the client does not know ends the run, and the error carries its text in an altered
    // form: the space becomes an underscore.
    replyStates({"Exploded now"});
    EXPECT_EQ(runFailure(), APIError::unsupportedState(QStringLiteral("Exploded_now")));
}

TEST_F(ReadinessPollTest, CancellingDuringAWaitEndsTheRunWithNoFurtherRequest)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, R"({"state":"WaitingForResources"})"); });
    CancellationSource cancel;
    // The cancel arrives inside the first wait, after one state request. The run throws
    // CancellationError and not an APIError, so callers must handle it apart.
    m_clock.onSleep = [&cancel] { cancel.cancel(); };
    EXPECT_THROW((void)run(cancel.token()), CancellationError);
    EXPECT_EQ(requestsTo(QStringLiteral("/state")), 1);
}

TEST_F(ReadinessPollTest, StateLogLines)
{
    // The estimate is cut and not rounded, so 12.9 is logged as 12; a missing one is logged as -1.
    XboxCloudSessionStateSnapshot snapshot{XboxCloudSessionState::fromServiceValue(QStringLiteral("WaitingForResources")), 12.9,
                                           std::nullopt, std::nullopt};
    EXPECT_EQ(XboxCloudSessionAPI::stateLogLine(snapshot, 3), QStringLiteral("Xbox session state=WaitingForResources poll=3 estimateSeconds=12"));
    snapshot.estimatedTotalWaitTime.reset();
    snapshot.state = XboxCloudSessionState::fromServiceValue(QStringLiteral("odd"));
    EXPECT_EQ(XboxCloudSessionAPI::stateLogLine(snapshot, 1), QStringLiteral("Xbox session state=Unknown poll=1 estimateSeconds=-1"));
}

} // namespace
} // namespace veltrana::xbox
