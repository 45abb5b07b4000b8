/*
 * Drives the SDP and ICE signaling exchanges against scripted HTTP replies and a clock the tests
 * move by hand, so timeouts are checked without real waiting. The fixture ties one API object to
 * one transport and one clock; queued replies are used up in order, first by the POST and then by
 * the polling GETs. The request ID, correlation vectors and negotiation deadline live in the API
 * object and carry over between exchanges, so later expectations in a test depend on the exchanges
 * before them.
 */
#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingAPI.h"

#include "tests/support/FakeHTTPTransport.h"
#include "tests/support/TaskTesting.h"
#include "tests/xbox/session/XboxSessionTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace veltrana::xbox {
namespace {

using veltrana::testing::FakeHTTPTransport;
using veltrana::testing::runSync;
using Kind = XboxCloudSignalingError::Kind;

// Here the payload is a plain JSON object under exchangeResponse.
const QByteArray answerReply =
    R"({"exchangeResponse":{"status":"success","sdpType":"answer","sdp":"v=0 answer","input":3,"control":2}})";
// Here the payload is JSON text inside a string, so it has to be parsed a second time after the
// outer object.
const QByteArray candidatesReply = R"({"exchangeResponse":"[{\"candidate\":\"a=candidate:1 1 UDP 1 10.0.0.1 1000 typ host\"}]"})";

// A deadline timer that never fires by itself: only cancellation ends it.
QCoro::Task<void> neverEnding(std::chrono::milliseconds, CancellationToken token)
{
    AsyncResult<void> never;
    co_await never.wait(token);
}

// A transport whose requests never answer until cancelled.
class HangingTransport final : public HTTPTransport
{
public:
    int started = 0;
    int cancelled = 0;
    // Forwards to the overload below, so a request is counted the same way whichever one the API
    // calls.
    QCoro::Task<HTTPResult> data(HTTPRequest request, CancellationToken token) override { return data(std::move(request), -1, token); }
    QCoro::Task<HTTPResult> data(HTTPRequest, qint64, CancellationToken token) override
    {
        ++started;
        AsyncResult<void> never;
        try {
            co_await never.wait(token);
        } catch (const CancellationError &) {
            // Counted before rethrowing: the caller must still see the cancellation, and the test
            // can tell that the request really ended.
            ++cancelled;
            throw;
        }
        co_return HTTPResult{};
    }
};

// Every test gets a fresh API object, so request IDs start at 0 and no deadline is open. A test
// that swaps the transport must also rebuild m_api with make(), because the API keeps the
// transport it was built with.
class SignalingAPITest : public ::testing::Test
{
protected:
    SignalingAPITest() : m_transport(std::make_shared<FakeHTTPTransport>()) { m_api = make(m_transport); }

    std::shared_ptr<XboxCloudSignalingAPI> make(std::shared_ptr<HTTPTransport> transport, SleepFunction deadlineSleep = neverEnding)
    {
        // A pause of 0.1 s between polls, at most 300 polls and 30 s for the whole negotiation.
        // The pauses go through the test clock, while the deadline timer is passed in separately
        // so that a test can make it fire by itself.
        return XboxCloudSignalingAPI::make({std::move(transport), m_clock.sleep(), std::move(deadlineSleep), m_clock.now(), 0.1, 300, 30});
    }
    // The default vector already ends in a counter, 0, so the first value handed out is the seed
    // itself. The slashes around the session path must not show up doubled in the request URLs.
    static XboxCloudSignalingContext context(const char *vector = "ABCDEF0123456789ABCDEF.2.0")
    {
        return {QUrl(QStringLiteral("https://east.xboxlive.com")), QStringLiteral("/v5/sessions/cloud/S1/"), QStringLiteral("GS-TOKEN"),
                QString::fromLatin1(vector), QStringLiteral("AFD")};
    }
    XboxCloudSDPAnswer exchangeSDP(XboxCloudSignalingContext which = context())
    {
        return runSync(m_api->exchangeSDP(QStringLiteral("v=0 offer"), XboxCloudSDPConfiguration::standard(), which));
    }
    // Gives the error kind of a failed exchange, or nullopt if it succeeded. Only signaling errors
    // are caught; a cancellation or a raw network error passes through and fails the test.
    std::optional<Kind> sdpFailure(XboxCloudSignalingContext which = context())
    {
        try {
            (void)exchangeSDP(which);
        } catch (const XboxCloudSignalingError &error) {
            return error.kind();
        }
        return std::nullopt;
    }
    // One real candidate followed by the end marker, which has no media fields.
    QList<XboxCloudICECandidate> local() const
    {
        return {{QStringLiteral("a=candidate:9 1 UDP 1 192.168.1.2 5000 typ host"), QStringLiteral("0"), 0, std::nullopt},
                {endOfCandidatesMarker, std::nullopt, std::nullopt, std::nullopt}};
    }
    [[nodiscard]] QByteArray header(qsizetype index, const QByteArray &name) const
    {
        return m_transport->sent().at(index).request.header(name);
    }

    // Declared first and so destroyed last, after the API object that was given functions taken
    // from it.
    testing::SteppingClock m_clock;
    std::shared_ptr<FakeHTTPTransport> m_transport;
    std::shared_ptr<XboxCloudSignalingAPI> m_api;
};

TEST_F(SignalingAPITest, AnOfferIsPostedAndTheAnswerPolledWithConsecutiveVectors)
{
    m_transport->enqueue(202, "");
    m_transport->enqueue(200, answerReply);
    const XboxCloudSDPAnswer answer = exchangeSDP();
    EXPECT_EQ(answer.input, 3);
    EXPECT_EQ(answer.control, 2);
    ASSERT_EQ(m_transport->sent().size(), 2);
    const HTTPRequest &post = m_transport->sent().at(0).request;
    EXPECT_EQ(post.method, QByteArray("POST"));
    EXPECT_EQ(post.url.toString(), QStringLiteral("https://east.xboxlive.com/v5/sessions/cloud/S1/sdp"));
    const QJsonObject envelope = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(envelope.value(QStringLiteral("requestId")).toInt(), 1);
    // One sequence feeds the body and the headers: the envelope takes counter 0, the POST header 1
    // and the first GET header 2.
    EXPECT_EQ(envelope.value(QStringLiteral("cv")).toString(), QStringLiteral("ABCDEF0123456789ABCDEF.2.0"));
    EXPECT_EQ(header(0, "MS-CV"), QByteArray("ABCDEF0123456789ABCDEF.2.1"));
    EXPECT_EQ(header(1, "MS-CV"), QByteArray("ABCDEF0123456789ABCDEF.2.2"));
    EXPECT_EQ(header(1, "Authorization"), QByteArray("Bearer GS-TOKEN"));
    EXPECT_EQ(header(1, "X-GSSV-Routing"), QByteArray("AFD"));
    EXPECT_EQ(m_transport->sent().at(1).request.method, QByteArray("GET"));
    // 2 MiB, the cap on a reply; a later test goes one byte over it.
    EXPECT_EQ(m_transport->sent().at(1).maximumResponseBytes, 2097152);
    // The clock has not moved since the deadline was opened, so the POST may use all 30 s.
    EXPECT_EQ(m_transport->sent().at(0).request.timeout.count(), 30000);
    EXPECT_EQ(m_api->requestID(), 1);
    EXPECT_TRUE(m_api->openNegotiationDeadline(context())) << "the deadline stays open for the ICE exchange";
}

TEST_F(SignalingAPITest, EmptyRepliesKeepThePollGoingAndErrorsEndIt)
{
    // This empty reply belongs to the POST. The three after it answer GETs, and the fourth GET
    // brings the answer: five requests, with a pause after each empty GET and none before the
    // first.
    m_transport->enqueue(200, "");
    for (int status : {200, 202, 204})
        m_transport->enqueue(status, "");
    m_transport->enqueue(200, answerReply);
    (void)exchangeSDP();
    EXPECT_EQ(m_transport->sent().size(), 5);
    EXPECT_EQ(m_clock.sleeps, (QList<double>{0.1, 0.1, 0.1}));

    // The POST succeeds and the first GET gets the 404, so an error status ends polling at once
    // instead of being retried.
    m_transport->enqueue(200, "");
    m_transport->enqueue(404, "");
    EXPECT_EQ(sdpFailure(), Kind::httpFailure);
    EXPECT_FALSE(m_api->openNegotiationDeadline(context())) << "a failed exchange closes its deadline";

    // This time the POST itself is refused, so no GET follows.
    m_transport->enqueue(400, R"({"error":{"code":"BadOffer"}})");
    EXPECT_EQ(sdpFailure(), Kind::httpFailure);
    m_transport->enqueue(200, "");
    // HTTP 200 is not enough: the status inside the payload decides, and it gives a rejection
    // rather than an HTTP failure.
    m_transport->enqueue(200, R"({"exchangeResponse":{"status":"failure","sdpType":"answer","sdp":"v"}})");
    EXPECT_EQ(sdpFailure(), Kind::rejected);
    // Four exchanges were started and each took an ID, including the three that failed.
    EXPECT_EQ(m_api->requestID(), 4);
}

TEST_F(SignalingAPITest, AServiceThatNeverAnswersTimesOutByCountOrByTime)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, ""); });
    EXPECT_EQ(sdpFailure(), Kind::pollingTimedOut);
    EXPECT_EQ(m_transport->sent().size(), 301) << "one POST and 300 fast, empty GETs";

    // Slow replies: each takes a second, so the 30 s deadline comes first.
    m_transport = std::make_shared<FakeHTTPTransport>();
    m_api = make(m_transport);
    m_transport->setFallback([this](const HTTPRequest &) {
        m_clock.current = m_clock.current.addSecs(1);
        return FakeHTTPTransport::reply(200, "");
    });
    const QDateTime start = m_clock.current;
    EXPECT_EQ(sdpFailure(), Kind::pollingTimedOut);
    // One second beyond the deadline is allowed for the reply that crosses it.
    EXPECT_LE(start.secsTo(m_clock.current), 31);
    EXPECT_LT(m_transport->sent().size(), 40);
}

TEST_F(SignalingAPITest, LateRepliesAndLateTransportErrorsAreTheDeadlines)
{
    m_transport->enqueue(200, "");
    // The answer is valid, but the clock has moved 31 s by the time it arrives, past the 30 s
    // limit, so it is discarded.
    m_transport->enqueue([this](const HTTPRequest &) {
        m_clock.current = m_clock.current.addSecs(31);
        return FakeHTTPTransport::reply(200, answerReply);
    });
    EXPECT_EQ(sdpFailure(), Kind::pollingTimedOut);

    // Here the POST fails after the deadline; the timeout takes precedence over the network error.
    m_transport->enqueue([this](const HTTPRequest &) -> HTTPResult {
        m_clock.current = m_clock.current.addSecs(31);
        throw NetworkError(NetworkError::Kind::networkConnectionLost, QNetworkReply::RemoteHostClosedError);
    });
    EXPECT_EQ(sdpFailure(), Kind::pollingTimedOut);

    // With the clock left alone, a network error is reported as a transport failure.
    m_transport->enqueueFailure(std::make_exception_ptr(NetworkError(NetworkError::Kind::cannotConnectToHost, QNetworkReply::ConnectionRefusedError)));
    EXPECT_EQ(sdpFailure(), Kind::transportFailure);
    // One byte more than the 2097152 allowed, already on the reply to the POST.
    m_transport->enqueue(200, QByteArray(2097153, 'x'));
    EXPECT_EQ(sdpFailure(), Kind::payloadTooLarge);
}

TEST_F(SignalingAPITest, TheDeadlineTimerEndsAHangingRequest)
{
    auto hanging = std::make_shared<HangingTransport>();
    // The deadline timer returns at once while the clock stands still, so the timeout can only
    // come from the timer winning against the open request.
    m_api = make(hanging, [](std::chrono::milliseconds, CancellationToken) -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(sdpFailure(), Kind::pollingTimedOut);
    EXPECT_EQ(hanging->started, 1);
    EXPECT_EQ(hanging->cancelled, 1) << "the race does not end before the request has";
}

TEST_F(SignalingAPITest, IceSharesWhatIsLeftOfTheSDPDeadline)
{
    m_transport->enqueue(200, "");
    m_transport->enqueue(200, answerReply);
    (void)exchangeSDP();
    // Uses up 10 of the 30 s, which leaves the 20000 ms expected on the ICE POST below. That POST
    // has index 2, after the SDP exchange's POST and GET.
    m_clock.current = m_clock.current.addSecs(10);
    m_transport->enqueue(200, "");
    m_transport->enqueue(200, candidatesReply);
    const auto remote = runSync(m_api->exchangeICE(local(), context()));
    ASSERT_EQ(remote.size(), 1);
    EXPECT_EQ(remote[0].candidate, QStringLiteral("a=candidate:1 1 UDP 1 10.0.0.1 1000 typ host"));
    EXPECT_EQ(m_transport->sent().at(2).request.timeout.count(), 20000);
    EXPECT_EQ(m_transport->sent().at(2).request.url.path(), QStringLiteral("/v5/sessions/cloud/S1/ice"));
    EXPECT_EQ(header(2, "MS-CV"), QByteArray("ABCDEF0123456789ABCDEF.2.3")) << "the ICE exchange goes on from the SDP's vectors";
    const QJsonObject envelope = QJsonDocument::fromJson(m_transport->sent().at(2).request.body).object();
    EXPECT_EQ(envelope.value(QStringLiteral("candidates")).toArray().last().toString(), endOfCandidatesMarker);
    // A finished ICE exchange closes the deadline it shared.
    EXPECT_FALSE(m_api->openNegotiationDeadline(context()));

    // After a failed SDP exchange, the ICE exchange gets a whole deadline of its own.
    m_transport->enqueue(500, "");
    EXPECT_EQ(sdpFailure(), Kind::httpFailure);
    // If the failed exchange had left its deadline open, this step would cut the next timeout to
    // 20000 ms.
    m_clock.current = m_clock.current.addSecs(10);
    m_transport->enqueue(200, "");
    m_transport->enqueue(200, candidatesReply);
    (void)runSync(m_api->exchangeICE(local(), context()));
    // The last request is the ICE GET, so the one before it is the ICE POST.
    EXPECT_EQ(m_transport->sent().at(m_transport->sent().size() - 2).request.timeout.count(), 30000);

    // An empty candidate list is refused; even the end marker has to be listed.
    EXPECT_THROW((void)runSync(m_api->exchangeICE({}, context())), XboxCloudSignalingError);
}

TEST_F(SignalingAPITest, DeadlinesOfOverlappingExchangesAndNewContexts)
{
    const QDateTime first = m_api->startNegotiationDeadline(context());
    // Gives the two deadlines different values, since finishNegotiation is told by value which one
    // to close.
    m_clock.current = m_clock.current.addSecs(1);
    const QDateTime second = m_api->startNegotiationDeadline(context());
    m_api->finishNegotiation(context(), first);
    EXPECT_EQ(m_api->openNegotiationDeadline(context()), second) << "an older exchange leaves the newer deadline";

    // Another context starts its own vectors; coming back starts the first one's again.
    EXPECT_EQ(m_api->nextCorrelationVector(context("CV.5.0")), QStringLiteral("CV.5.0"));
    EXPECT_EQ(m_api->nextCorrelationVector(context("CV.5.0")), QStringLiteral("CV.5.1"));
    EXPECT_EQ(m_api->nextCorrelationVector(context("CV.6.0")), QStringLiteral("CV.6.0"));
    EXPECT_EQ(m_api->nextCorrelationVector(context("CV.5.0")), QStringLiteral("CV.5.0"));
    XboxCloudSignalingContext bad = context();
    // An explicit port is refused even when it is the default one for HTTPS, and before any
    // request goes out.
    bad.endpointBaseURL = QUrl(QStringLiteral("https://east.xboxlive.com:443"));
    EXPECT_EQ(sdpFailure(bad), Kind::invalidContext);
    EXPECT_TRUE(m_transport->sent().isEmpty());
}

TEST_F(SignalingAPITest, CancellingDuringAPauseEndsTheExchange)
{
    m_transport->setFallback([](const HTTPRequest &) { return FakeHTTPTransport::reply(200, ""); });
    CancellationSource cancel;
    // Cancels in the first pause between polls. By then the POST and one GET have been sent, and
    // no further GET may follow.
    m_clock.onSleep = [&cancel] { cancel.cancel(); };
    EXPECT_THROW((void)runSync(m_api->exchangeSDP(QStringLiteral("v=0"), XboxCloudSDPConfiguration::standard(), context(), cancel.token())),
                 CancellationError);
    EXPECT_EQ(m_transport->sent().size(), 2);
}

TEST_F(SignalingAPITest, OffersAreBoundedBeforeAnythingIsSent)
{
    EXPECT_THROW((void)runSync(m_api->exchangeSDP(QString(), XboxCloudSDPConfiguration::standard(), context())), XboxCloudSignalingError);
    // One character over 2 MiB.
    EXPECT_THROW((void)runSync(m_api->exchangeSDP(QString(2097153, QLatin1Char('s')), XboxCloudSDPConfiguration::standard(), context())),
                 XboxCloudSignalingError);
    EXPECT_TRUE(m_transport->sent().isEmpty());
    // A refused offer must not use up a request ID.
    EXPECT_EQ(m_api->requestID(), 0);
}

} // namespace
} // namespace veltrana::xbox
