/*
 * Drives the signaling client against a local WebSocket server over real loopback sockets,
 * checking both the messages that reach the server and the events the client reports. A harness
 * builds the server first, because the client's URL needs its port, then collects events while a
 * test connects, exchanges messages and disconnects. Timeouts and heartbeats mostly run on a
 * virtual clock, so a test waits for the socket traffic it depends on before moving time forward.
 * Checks that something did not happen first drain the event loop, since pending work would
 * otherwise go unnoticed.
 */
#include "LocalWebSocketServer.h"
#include "tests/support/QtPrinters.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/stream/SignalingClient.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace veltrana {
namespace {

using testing::LocalWebSocketServer;
using testing::SilentTcpServer;
using testing::Started;
using testing::waitUntil;
using websocket::Frame;
using websocket::Opcode;

QJsonObject parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The inner object travels as compact JSON text inside the "msg" string, not as a nested object,
// so a receiver has to parse twice. Without an ackid the key is left out altogether, which gives
// the client nothing to acknowledge.
QByteArray peerMessage(qint64 from, const QJsonObject &inner, std::optional<qint64> ackid = {})
{
    QJsonObject outer{{"peer_msg",
                       QJsonObject{{"from", from},
                                   {"to", 2},
                                   {"msg", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}}}};
    if (ackid)
        outer.insert("ackid", *ackid);
    return QJsonDocument(outer).toJson(QJsonDocument::Compact);
}

// A client against a local TLS server on 127.0.0.1, the signaling host given as that address so
// that no name is ever looked up.
struct SignalingHarness
{
    // With virtualTime false the environment keeps its default clocks and the test runs in real
    // time. An empty resolved list leaves the signaling host from the URL as the only candidate.
    explicit SignalingHarness(bool virtualTime = true, QStringList resolved = {})
        : server(std::make_unique<LocalWebSocketServer>())
    {
        SignalingClientEnvironment environment;
        if (virtualTime) {
            environment.time = clock.timeSource();
            environment.raceClock = MonotonicScheduler::on(clock);
        }
        environment.resolve = [resolved](QString) -> QCoro::Task<QStringList> { co_return resolved; };
        environment.trustedCertificates = testing::testTrustStore();
        environment.webClientOrigin = QStringLiteral("https://client.test");
        // The limit is 65536 bytes; the oversized-message case sends 65 * 1024 = 66560 bytes to
        // exceed it.
        environment.maximumMessageSize = 64 * 1024;
        client = std::make_unique<GFNSignalingClient>(
            QStringLiteral("wss://127.0.0.1:%1/nvst/").arg(server->port()), QStringLiteral("S1"),
            QStringLiteral("10.1.2.3"), QStringLiteral("1920x1080"), environment);
        // The callback captures this, so the harness must not be moved or copied. It belongs to
        // this client only: a test that replaces the client gets no entries in events unless it
        // sets a callback again.
        client->setOnEvent([this](const SignalingEvent &event) { events.push_back(event); });
    }

    // Cancelled sleeps resume through the event loop and then touch the clock: let them run
    // while it still exists.
    ~SignalingHarness()
    {
        // The client goes before the server, so closing the server cannot be reported as a broken
        // connection. The drain comes last but still inside the destructor body, while the clock
        // member is alive.
        client->disconnect();
        client.reset();
        server.reset();
        testing::drainEvents(10);
    }

    // Returns once the server holds the first text, the registration, so index 0 of received() is
    // valid and later messages start at index 1. A failed ASSERT here leaves only this method, not
    // the calling test.
    void connect()
    {
        Started<void> connecting(client->connect());
        ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }));
        connecting.rethrow();
        ASSERT_TRUE(waitUntil([&] { return server->texts().size() >= 1; }));
    }

    // Keeps the order of arrival. A text that is not a JSON object becomes an empty object instead
    // of being skipped, so indexes still match server->texts().
    [[nodiscard]] QList<QJsonObject> received() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &text : server->texts())
            out.append(parsed(text));
        return out;
    }

    // Filters the recorded variants down to one alternative and copies them in arrival order. The
    // order relative to other kinds of event is lost; use events for that.
    template <typename E>
    [[nodiscard]] std::vector<E> eventsOf() const
    {
        std::vector<E> out;
        for (const auto &event : events)
            if (const auto *e = std::get_if<E>(&event))
                out.push_back(*e);
        return out;
    }

    // Declared first so that it is destroyed last: members go in reverse order, and the client's
    // time source refers to this clock.
    VirtualClock clock;
    std::unique_ptr<LocalWebSocketServer> server;
    std::unique_ptr<GFNSignalingClient> client;
    std::vector<SignalingEvent> events;
};

// Runs in real time, so the later candidates become due without the test advancing a clock.
TEST(GFNSignalingClient, raceConnectsToTheFastAddressAndClosesTheOthers)
{
    // Same port on three loopback addresses: nothing on .4, a server that never says a word on .2,
    // the real one on .1 (the signaling host, so it comes last).
    SignalingHarness harness(false, {"127.0.0.4", "127.0.0.2", "127.0.0.1"});
    // Shares the real server's port because all candidates are tried on the port from the
    // signaling URL.
    SilentTcpServer slow(QHostAddress("127.0.0.2"), harness.server->port());
    harness.connect();

    EXPECT_EQ(harness.client->connectedHost(), "127.0.0.1");
    EXPECT_EQ(harness.client->resolvedIPs(), (QStringList{"127.0.0.4", "127.0.0.2", "127.0.0.1"}));
    // The losing attempt really did connect, so the next check covers closing an open socket and
    // not merely skipping a candidate.
    EXPECT_EQ(slow.accepted(), 1);
    EXPECT_TRUE(waitUntil([&] { return slow.open() == 0; })) << "the slow attempt was not closed";
    // The failed and abandoned attempts must not surface as events; the whole race yields a single
    // Connected.
    ASSERT_EQ(harness.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<signaling_event::Connected>(harness.events.front()));

    // The peer name is generated by the client, so the expected request is built from peerName().
    // The same name has to appear in the registration below, which ties the two together.
    const QByteArray head = harness.server->requestHead();
    const QString peer = harness.client->peerName();
    EXPECT_TRUE(head.startsWith("GET /nvst/sign_in?peer_id=" + peer.toUtf8()
                                + "&version=2&peer_role=1&pairing_id=S1 HTTP/1.1\r\n"));
    EXPECT_TRUE(head.contains("\r\nSec-WebSocket-Protocol: x-nv-sessionid.S1\r\n"));
    EXPECT_TRUE(head.contains("\r\nOrigin: https://client.test\r\nUser-Agent: "
                              + NVIDIAAuthAPI::desktopUserAgent().toUtf8()));
    EXPECT_TRUE(QRegularExpression("^peer-\\d{1,10}$").match(peer).hasMatch());

    // Registration uses ackid 1, so the client's next numbered message carries 2.
    const QJsonObject registration = harness.received().value(0);
    EXPECT_EQ(registration.value("ackid").toInteger(), 1);
    EXPECT_EQ(registration.value("peer_info").toObject().value("name").toString(), peer);
    EXPECT_EQ(registration.value("peer_info").toObject().value("resolution").toString(), "1920x1080");
}

// Covers the receive path first and the send path second. The sends depend on the first half,
// because the ids learned there become "from" and "to" in the outgoing envelopes.
TEST(GFNSignalingClient, registersAcknowledgesAndExchangesPeerMessages)
{
    SignalingHarness harness;
    harness.connect();
    LocalWebSocketServer &server = *harness.server;
    const QString peer = harness.client->peerName();

    // Our own registration echoed: adopt the id, do not acknowledge. Another peer: acknowledge.
    server.sendText(QJsonDocument(QJsonObject{{"peer_info", QJsonObject{{"id", 7}, {"name", peer}}}, {"ackid", 3}})
                        .toJson(QJsonDocument::Compact));
    // A different name than ours, so ackid 4 is answered, while ackid 3 on our own echoed
    // registration is not.
    server.sendText(R"({"peer_info":{"id":1,"name":"server"},"ackid":4})");
    // One message can need two replies: the acknowledgement of 9 goes out first, then the
    // heartbeat.
    server.sendText(R"({"ackid":9,"hb":1})");
    server.sendText(peerMessage(5, {{"type", "offer"}, {"sdp", "v=0"}, {"nvstSdp", "v=1"}}));
    server.sendText(peerMessage(5, {{"candidate", "candidate:1 1 udp 1 10.0.0.1 9 typ host"},
                                    {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
    // A heartbeat takes precedence over a peer message in the same object: it is answered, the
    // offer inside is dropped, and the remote id stays 5 instead of becoming 6.
    server.sendText(R"({"hb":1,"peer_msg":{"from":6,"msg":"{\"type\":\"offer\",\"sdp\":\"ignored\"}"}})");
    // An unknown peer message ends up as a log event that names its keys in sorted order, "reason,
    // type", and not its values.
    server.sendText(peerMessage(5, {{"type", "bye"}, {"reason", 1}}));
    // Neither this text nor the invalid UTF-8 after it has a reply or an event among the expected
    // ones.
    server.sendText("not json");
    server.sendFrame({true, Opcode::text, "\xff\xfe"});
    // The four events are Connected, Offer, RemoteICE and Log. Waiting for the last also means
    // that the ids from the earlier messages have been adopted.
    ASSERT_TRUE(waitUntil([&] { return harness.events.size() >= 4; }));

    EXPECT_EQ(harness.client->localPeerId(), 7);
    EXPECT_EQ(harness.client->remotePeerId(), 5);
    EXPECT_EQ(harness.eventsOf<signaling_event::Offer>(),
              (std::vector<signaling_event::Offer>{{"v=0", QStringLiteral("v=1")}}));
    EXPECT_EQ(harness.eventsOf<signaling_event::RemoteICE>(),
              (std::vector<signaling_event::RemoteICE>{
                  {"candidate:1 1 udp 1 10.0.0.1 9 typ host", QStringLiteral("0"), 0}}));
    EXPECT_EQ(harness.eventsOf<signaling_event::Log>(),
              (std::vector<signaling_event::Log>{{"Unhandled peer message keys: reason, type"}}));

    harness.client->sendAnswer("v=0 answer", QStringLiteral("nvst"));
    // This TCP candidate is dropped and uses up no ackid. The next one is UDP with a stray
    // "tcptype" and still goes out, so that word alone must not cause a drop.
    harness.client->sendICECandidate("candidate:2 1 TCP 1 10.0.0.2 9 typ host tcptype active", "0", 0);
    harness.client->sendICECandidate("candidate:3 1 udp 1 10.0.0.3 9 typ host tcptype x", "0", 0);
    // Absent sdpMid and sdpMLineIndex are left out of the inner object, not sent as null.
    harness.client->sendICECandidate("candidate:4 1 udp 1 10.0.0.4 9 typ host", std::nullopt, std::nullopt);
    // Eight texts: the registration, two acknowledgements, two heartbeats, the answer and two
    // candidates.
    ASSERT_TRUE(waitUntil([&] { return server.texts().size() == 8; }));

    const QList<QJsonObject> sent = harness.received();
    EXPECT_EQ(sent.at(1), (QJsonObject{{"ack", 4}}));
    EXPECT_EQ(sent.at(2), (QJsonObject{{"ack", 9}}));
    EXPECT_EQ(sent.at(3), (QJsonObject{{"hb", 1}}));
    EXPECT_EQ(sent.at(4), (QJsonObject{{"hb", 1}}));
    struct Expected
    {
        qint64 ackid;
        QJsonObject inner;
    };
    // The ackids run 2, 3, 4 without a gap although four sends were requested, because the dropped
    // candidate took no number.
    const std::vector<Expected> peerMessages = {
        {2, {{"type", "answer"}, {"sdp", "v=0 answer"}, {"nvstSdp", "nvst"}}},
        {3, {{"candidate", "candidate:3 1 udp 1 10.0.0.3 9 typ host tcptype x"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}},
        {4, {{"candidate", "candidate:4 1 udp 1 10.0.0.4 9 typ host"}}},
    };
    for (size_t i = 0; i < peerMessages.size(); ++i) {
        // Skips the registration and the four automatic replies at indexes 0 to 4.
        const QJsonObject message = sent.at(qsizetype(5 + i));
        EXPECT_EQ(message.value("ackid").toInteger(), peerMessages[i].ackid);
        const QJsonObject envelope = message.value("peer_msg").toObject();
        EXPECT_EQ(envelope.value("from").toInteger(), 7);
        EXPECT_EQ(envelope.value("to").toInteger(), 5);
        // Compares parsed objects, so the key order inside the "msg" text does not matter.
        EXPECT_EQ(parsed(envelope.value("msg").toString().toUtf8()), peerMessages[i].inner);
    }
    // The counter holds the last number used, not the next one. Acknowledgements and heartbeats do
    // not raise it.
    EXPECT_EQ(harness.client->ackCounter(), 4);
}

// Checks both sides of the interval: nothing at 4999 ms, one heartbeat at 5000 ms and a second at
// 10000 ms.
TEST(GFNSignalingClient, sendsHeartbeatsEveryFiveSecondsUntilDisconnected)
{
    SignalingHarness harness;
    harness.connect();
    harness.clock.advance(std::chrono::milliseconds(4999));
    // Gives a heartbeat sent too early the chance to arrive, otherwise the count below would prove
    // nothing.
    testing::drainEvents();
    EXPECT_EQ(harness.server->texts().size(), 1);
    harness.clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return harness.server->texts().size() == 2; }));
    harness.clock.advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return harness.server->texts().size() == 3; }));
    EXPECT_EQ(harness.server->texts().mid(1), (QList<QByteArray>{R"({"hb":1})", R"({"hb":1})"}));

    harness.client->disconnect();
    EXPECT_FALSE(harness.client->isConnected());
    // Four intervals pass, so a heartbeat loop that survived disconnect() would raise the count
    // above 3.
    harness.clock.advance(std::chrono::milliseconds(20000));
    harness.server->sendText(peerMessage(5, {{"type", "offer"}, {"sdp", "v=0"}}));
    testing::drainEvents(10);
    EXPECT_EQ(harness.server->texts().size(), 3);
    EXPECT_EQ(harness.events.size(), 1u); // only `connected`
    // Only the registration was numbered; heartbeats left the counter at 1.
    EXPECT_EQ(harness.client->ackCounter(), 1);
}

// Each case breaks an established connection in its own way and expects exactly one Disconnected,
// whose reason contains the given part.
TEST(GFNSignalingClient, aBrokenConnectionEndsTheReceiveLoopWithDisconnected)
{
    struct Case
    {
        const char *name;
        std::function<void(LocalWebSocketServer &)> misbehave;
        const char *reasonPart;
    };
    // The close payloads cover a code with text, a code alone, and a single byte, which is too
    // short to hold the two-byte code that WebSocket requires. All three must give the same kind
    // of reason.
    const std::vector<Case> cases = {
        {"close with code and reason",
         [](auto &s) { s.sendFrame({true, Opcode::close, websocket::closePayload(1000, "done")}); },
         "closed the connection"},
        {"close with code only", [](auto &s) { s.sendFrame({true, Opcode::close, websocket::closePayload(4000)}); },
         "closed the connection"},
        {"close with one byte", [](auto &s) { s.sendFrame({true, Opcode::close, "x"}); },
         "closed the connection"},
        {"oversized message", [](auto &s) { s.sendText(QByteArray(65 * 1024, 'x')); }, "too big"},
        {"closed mid-frame",
         [](auto &s) {
             // The first 50 bytes cannot hold the 500-byte payload the header announces, so the
             // client is still waiting for the rest when the socket drops.
             s.sendRaw(websocket::encodeFrame({true, Opcode::text, QByteArray(500, 'x')}, std::nullopt).left(50));
             s.dropClient();
         },
         "middle of a frame"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SignalingHarness harness;
        harness.connect();
        c.misbehave(*harness.server);
        // Connected from the set-up plus the Disconnected under test.
        ASSERT_TRUE(waitUntil([&] { return harness.events.size() == 2; }));
        const auto disconnected = harness.eventsOf<signaling_event::Disconnected>();
        ASSERT_EQ(disconnected.size(), 1u);
        EXPECT_TRUE(disconnected.front().reason.contains(c.reasonPart)) << disconnected.front().reason.toStdString();
        // The loop has ended: later messages go nowhere.
        harness.server->sendText(peerMessage(5, {{"type", "offer"}, {"sdp", "v=0"}}));
        testing::drainEvents(10);
        EXPECT_EQ(harness.events.size(), 2u);
    }
}

// Starts connect(), runs whileWaiting while it is pending, then returns the SignalingError it
// ended with. An exception of another type passes through to the test. If connect() succeeds, the
// test is marked failed and the returned error is only a filler.
SignalingError connectError(SignalingHarness &harness, const std::function<void()> &whileWaiting = {})
{
    Started<void> connecting(harness.client->connect());
    if (whileWaiting)
        whileWaiting();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return connecting.isDone(); }));
    try {
        connecting.rethrow();
    } catch (const SignalingError &error) {
        return error;
    }
    ADD_FAILURE() << "connect did not fail with SignalingError";
    return SignalingError(SignalingError::Kind::cancelled);
}

TEST(GFNSignalingClient, setUpThatHangsOrFailsEndsInHandshakeFailed)
{
    {
        SCOPED_TRACE("server silent after TLS: the attempt's deadline");
        SignalingHarness harness;
        harness.server->setBehaviour(LocalWebSocketServer::Behaviour::silentAfterTls);
        const SignalingError error = connectError(harness, [&] {
            // The request must have arrived before time moves: the expected reason names the
            // opening handshake, and an earlier jump could expire a previous stage instead.
            ASSERT_TRUE(waitUntil([&] { return !harness.server->requestHead().isEmpty(); }));
            harness.clock.advance(std::chrono::milliseconds(10000));
        });
        EXPECT_EQ(error.kind(), SignalingError::Kind::handshakeFailed);
        EXPECT_EQ(error.reason(),
                  "Candidate race failed: 127.0.0.1: WebSocket connection timed out: opening handshake");
        EXPECT_FALSE(harness.client->isConnected());
    }
    {
        SCOPED_TRACE("every attempt refused");
        SignalingHarness harness(true, {"127.0.0.5"});
        harness.server->setBehaviour(LocalWebSocketServer::Behaviour::rejectUpgrade);
        const SignalingError error = connectError(harness, [&] {
            harness.clock.advance(std::chrono::milliseconds(250));
        });
        EXPECT_TRUE(error.reason().startsWith("Candidate race failed: 127.0.0.5: WebSocket connection failed"))
            << error.reason().toStdString();
        EXPECT_TRUE(error.reason().contains("; 127.0.0.1: WebSocket handshake was rejected"))
            << error.reason().toStdString();
    }
}

// The candidates' slots are kept on the monotonic clock: a wall clock set back an hour while the
// race runs (right after its first reading) neither holds the later candidates back for that hour
// nor lets them start before their slots.
TEST(GFNSignalingClient, aWallClockSetBackDuringTheRaceHoldsNoCandidateBack)
{
    SignalingHarness harness;
    // Shared through a pointer because the environment and its function are copied; a counter held
    // by value would start again in each copy.
    auto readings = std::make_shared<int>(0);
    SignalingClientEnvironment environment;
    environment.time = harness.clock.timeSource();
    environment.time.now = [&clock = harness.clock, readings] {
        // The first reading is correct and the later ones are an hour behind. The race clock below
        // reads the virtual clock directly and is unaffected.
        return clock.now().addSecs(++*readings > 1 ? -3600 : 0);
    };
    environment.raceClock = MonotonicScheduler::on(harness.clock);
    // Nothing listens on these three, so each attempt is refused at once; the signaling host,
    // the fourth candidate, has its slot 750 ms after the race start.
    environment.resolve = [](QString) -> QCoro::Task<QStringList> {
        co_return QStringList{"127.0.0.4", "127.0.0.5", "127.0.0.6"};
    };
    environment.trustedCertificates = testing::testTrustStore();
    environment.webClientOrigin = QStringLiteral("https://client.test");
    // Replaces the harness's client but keeps its server and clock. The harness destructor then
    // disconnects this one.
    harness.client = std::make_unique<GFNSignalingClient>(
        QStringLiteral("wss://127.0.0.1:%1/nvst/").arg(harness.server->port()), "S1", "", "1280x720", environment);

    Started<void> connecting(harness.client->connect());
    // Checks at 0, 250 and 500 ms that the host has not started; the third advance reaches 750 ms,
    // where it may.
    for (int step = 0; step < 3; ++step) {
        testing::drainEvents();
        EXPECT_EQ(harness.server->tlsConnections(), 0) << "the signaling host started before its slot";
        harness.clock.advance(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }));
    connecting.rethrow();
    EXPECT_EQ(harness.client->connectedHost(), "127.0.0.1");
}

TEST(GFNSignalingClient, theWholeSetUpHasADeadline)
{
    SignalingHarness harness;
    SignalingClientEnvironment environment;
    environment.time = harness.clock.timeSource();
    environment.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{}; };
    // Both inner limits are set well above setupTimeout, so only the 20000 ms limit on the whole
    // set-up can end this connect.
    environment.attemptTimeout = std::chrono::milliseconds(60000);
    environment.tcpConnectTimeout = std::chrono::milliseconds(60000);
    environment.setupTimeout = std::chrono::milliseconds(20000);
    // Port 0 lets the system choose a free port. The server accepts TCP and stays silent, which
    // leaves the client waiting in TLS.
    SilentTcpServer silent(QHostAddress::LocalHost, 0);
    harness.client = std::make_unique<GFNSignalingClient>(
        QStringLiteral("wss://127.0.0.1:%1/").arg(silent.port()), "S1", "", "1280x720", environment);
    const SignalingError error = connectError(harness, [&] {
        // The attempt has to hold an open socket by the time the deadline passes, or the final
        // check for closed sockets would cover nothing.
        ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));
        harness.clock.advance(std::chrono::milliseconds(19999));
        testing::drainEvents();
        harness.clock.advance(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(error.reason(), "Signaling connection timed out");
    EXPECT_TRUE(waitUntil([&] { return silent.open() == 0; }));
}

// setupTimeout keeps its default here, so the default must not exceed the 20000 ms advanced below.
TEST(GFNSignalingClient, aResolverThatNeverAnswersEndsAtTheSetUpDeadline)
{
    SignalingHarness harness;
    AsyncResult<QStringList> never;
    SignalingClientEnvironment environment;
    environment.time = harness.clock.timeSource();
    // The captured copy shares its state with the local variable, which is how setValue() further
    // down can finish this coroutine.
    environment.resolve = [never](QString) -> QCoro::Task<QStringList> { co_return co_await never; };
    harness.client = std::make_unique<GFNSignalingClient>("wss://127.0.0.1:1/", "S1", "", "1280x720",
                                                          environment);
    const SignalingError error = connectError(harness, [&] {
        harness.clock.advance(std::chrono::milliseconds(20000));
    });
    EXPECT_EQ(error.reason(), "Signaling connection timed out");
    EXPECT_EQ(harness.server->tlsConnections(), 0);
    // The resolver the client gave up on answers at last, so its coroutine ends instead of
    // staying suspended for the rest of the process; a late answer changes nothing.
    never.setValue(QStringList{QStringLiteral("127.0.0.1")});
    testing::drainEvents();
    EXPECT_EQ(harness.server->tlsConnections(), 0);
}

TEST(GFNSignalingClient, refusesUnusableAndPlainTextSignalingUrls)
{
    // Covers an empty URL, one without a host, and three schemes without encryption. No server is
    // needed, since refusal comes before any connection.
    for (const char *url : {"", "wss:///nvst", "ws://127.0.0.1:1/nvst", "http://127.0.0.1/", "ftp://h/"}) {
        SCOPED_TRACE(url);
        GFNSignalingClient client(url, "S1", "", "1920x1080");
        try {
            testing::runSync(client.connect());
            ADD_FAILURE() << "connected";
        } catch (const SignalingError &error) {
            EXPECT_EQ(error.kind(), SignalingError::Kind::invalidUrl);
            // The error still gives the full URL to code that asks for it through url(), while
            // what(), the text likely to be displayed or logged, omits the address.
            EXPECT_EQ(error.url(), QString::fromUtf8(url));
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains("127.0.0.1")); // the URL stays private
        }
    }
}

// Cancellation surfaces as CancellationError, not SignalingError, so connectError() cannot be used
// here.
TEST(GFNSignalingClient, aCancelledConnectLeavesNothingBehind)
{
    SignalingHarness harness;
    harness.server->setBehaviour(LocalWebSocketServer::Behaviour::silentAfterTls);
    CancellationSource cancel;
    Started<void> connecting(harness.client->connect(cancel.token()));
    // Makes the cancellation hit an attempt that already has a TLS connection, so there is a
    // socket to release.
    ASSERT_TRUE(waitUntil([&] { return !harness.server->requestHead().isEmpty(); }));
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return connecting.isDone(); }));
    EXPECT_THROW(connecting.rethrow(), CancellationError);
    EXPECT_FALSE(harness.client->isConnected());
    EXPECT_TRUE(waitUntil([&] { return !harness.server->clientConnected(); }));
}

} // namespace
} // namespace veltrana
