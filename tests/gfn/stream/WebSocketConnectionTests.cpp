/*
 * Runs the WebSocket client against a local TLS server inside the test process. Each test opens a
 * connection with shared options, then has the server send good or broken frames, reject the
 * upgrade or stay silent, and checks what the client delivers and what the server received. Calls
 * expected to fail go through a helper that reduces the exception to its kind. Results on the
 * server side arrive through the event loop, so they are waited for before being checked.
 */
#include "LocalWebSocketServer.h"
#include "tests/support/QtPrinters.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/gfn/stream/WebSocketConnection.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::LocalWebSocketServer;
using testing::runSync;
using testing::Started;
using testing::waitUntil;
using websocket::Frame;
using websocket::Opcode;

WebSocketConnectOptions optionsFor(const LocalWebSocketServer &server)
{
    WebSocketConnectOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.port = server.port();
    options.hostName = QStringLiteral("signaling.test");
    options.resource = "/nvst/sign_in?peer_id=peer-1";
    options.subprotocols = {QStringLiteral("x-nv-sessionid.S1")};
    options.headers = {{"Origin", "https://client.test"}, {"User-Agent", "UA/1"}};
    options.trustedCertificates = testing::testTrustStore();
    return options;
}

// Other exception types pass through to the caller. If nothing is thrown, the test is marked as
// failed first, so the returned value cannot make a comparison with closed pass unnoticed.
WebSocketError::Kind failureKind(const std::function<void()> &action)
{
    try {
        action();
    } catch (const WebSocketError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no WebSocketError";
    return WebSocketError::Kind::closed;
}

TEST(WebSocketConnection, upgradesAndExchangesMaskedFragmentedAndControlFrames)
{
    LocalWebSocketServer server;
    auto connection = WebSocketConnection::create(TimeSource::system());
    runSync(connection->open(optionsFor(server)));

    const QByteArray head = server.requestHead();
    EXPECT_TRUE(head.startsWith("GET /nvst/sign_in?peer_id=peer-1 HTTP/1.1\r\n"));
    EXPECT_TRUE(head.contains(QByteArray("\r\nHost: signaling.test:") + QByteArray::number(server.port())));
    EXPECT_TRUE(head.contains("\r\nSec-WebSocket-Version: 13"));
    EXPECT_TRUE(head.contains("\r\nSec-WebSocket-Protocol: x-nv-sessionid.S1"));
    EXPECT_TRUE(head.contains("\r\nOrigin: https://client.test\r\nUser-Agent: UA/1"));

    // 70,000 is above 65,535, the most that the 16-bit length form can express.
    EXPECT_TRUE(connection->sendText(QByteArray(70000, 'a'))); // 64-bit length form
    EXPECT_TRUE(connection->sendText("{\"hb\":1}"));
    ASSERT_TRUE(waitUntil([&] { return server.texts().size() == 2; }));
    EXPECT_EQ(server.texts().at(0).size(), 70000);
    EXPECT_EQ(server.texts().at(1), "{\"hb\":1}");
    EXPECT_EQ(server.violations(), 0); // every client frame was masked

    // One text in three fragments with a ping between them; the ping is answered, not delivered.
    server.sendFrame({false, Opcode::text, "{\"a\":"});
    server.sendFrame({true, Opcode::ping, "p1"});
    server.sendFrame({false, Opcode::continuation, "\"long"});
    server.sendFrame({true, Opcode::continuation, "\"}"});
    // 300 bytes are more than the 125 that fit in the short length field, so this frame uses the
    // 16-bit form.
    server.sendFrame({true, Opcode::binary, QByteArray(300, '\x01')});
    // The three pieces join into one message that takes its opcode from the first fragment. The
    // ping between them must neither break the assembly nor appear as a message of its own.
    const WebSocketMessage text = runSync(connection->receive());
    EXPECT_EQ(text.opcode, Opcode::text);
    EXPECT_EQ(text.data, "{\"a\":\"long\"}");
    const WebSocketMessage binary = runSync(connection->receive());
    EXPECT_EQ(binary.opcode, Opcode::binary);
    EXPECT_EQ(binary.data.size(), 300);
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(server.frames().begin(), server.frames().end(),
                           [](const auto &f) { return f.opcode == Opcode::pong && f.payload == "p1"; });
    }));

    // The server's close arrives as a message, is echoed, and ends the connection.
    server.sendFrame({true, Opcode::close, websocket::closePayload(1000, "bye")});
    const WebSocketMessage close = runSync(connection->receive());
    EXPECT_EQ(close.opcode, Opcode::close);
    EXPECT_EQ(close.data, websocket::closePayload(1000, "bye"));
    ASSERT_TRUE(waitUntil([&] { return server.frames().last().opcode == Opcode::close; }));
    // The echo repeats the code 1000 but not the reason text.
    EXPECT_EQ(server.frames().last().payload, websocket::closePayload(1000));
    server.dropClient();
    // After a completed close exchange the dropped socket counts as closed, not as a lost
    // connection.
    EXPECT_EQ(failureKind([&] { (void)runSync(connection->receive()); }), WebSocketError::Kind::closed);
    EXPECT_FALSE(connection->sendText("late"));
}

TEST(WebSocketConnection, closesFromOurSideWithACloseFrame)
{
    LocalWebSocketServer server;
    auto connection = WebSocketConnection::create(TimeSource::system());
    runSync(connection->open(optionsFor(server)));
    connection->close(1000, "bye");
    // Sending is refused as soon as close has been called, before the server has seen the close
    // frame, and is reported by false instead of an exception.
    EXPECT_FALSE(connection->sendText("after close"));
    ASSERT_TRUE(waitUntil([&] { return !server.frames().isEmpty(); }));
    EXPECT_EQ(server.frames().last().opcode, Opcode::close);
    // A close that we start carries the reason too, unlike the echo of a server's close.
    EXPECT_EQ(server.frames().last().payload, websocket::closePayload(1000, "bye"));
    server.dropClient();
    EXPECT_EQ(failureKind([&] { (void)runSync(connection->receive()); }), WebSocketError::Kind::closed);
}

TEST(WebSocketConnection, verifiesTheCertificateForTheHostNameNotTheAddress)
{
    LocalWebSocketServer server;
    struct Case
    {
        const char *name;
        std::function<void(WebSocketConnectOptions &)> change;
    };
    // Each case spoils one thing. The first takes away the test certificates; the second keeps
    // them but asks for a name other than signaling.test at the same address.
    const std::vector<Case> cases = {
        {"system trust store", [](auto &o) { o.trustedCertificates.clear(); }},
        {"other host name", [](auto &o) { o.hostName = QStringLiteral("other.test"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto options = optionsFor(server);
        c.change(options);
        auto connection = WebSocketConnection::create(TimeSource::system());
        EXPECT_EQ(failureKind([&] { runSync(connection->open(options)); }),
                  WebSocketError::Kind::connectionFailed);
        connection.reset();
        testing::drainEvents(10); // its deleteLater and cancelled deadline sleeps run out
    }
    // The server is shared by both cases, so 0 shows that neither attempt got as far as an
    // upgraded connection.
    EXPECT_EQ(server.upgradedConnections(), 0);
}

TEST(WebSocketConnection, endsBrokenStreamsWithTypedErrors)
{
    // The close code is empty where the server has already gone and can receive no close frame.
    struct Case
    {
        const char *name;
        std::function<void(LocalWebSocketServer &)> misbehave;
        WebSocketError::Kind expected;
        std::optional<quint16> closeCodeSeen;
    };
    const std::vector<Case> cases = {
        {"fragments over the cap",
         [](auto &s) {
             // Each fragment fits the cap of 1024 on its own, but the sum of 1200 does not, so the
             // limit has to apply to the assembled message.
             s.sendFrame({false, Opcode::text, QByteArray(600, 'x')});
             s.sendFrame({true, Opcode::continuation, QByteArray(600, 'x')});
         },
         WebSocketError::Kind::messageTooBig, 1009},
        {"one frame over the cap", [](auto &s) { s.sendFrame({true, Opcode::text, QByteArray(2000, 'x')}); },
         WebSocketError::Kind::messageTooBig, 1009},
        {"closed mid-frame",
         [](auto &s) {
             // The whole unmasked frame is 102 bytes, 2 of header and 100 of payload. Sending 20
             // leaves the client waiting for 82 more when the socket drops.
             s.sendRaw(websocket::encodeFrame({true, Opcode::text, QByteArray(100, 'x')}, std::nullopt).left(20));
             s.dropClient();
         },
         WebSocketError::Kind::connectionLost, std::nullopt},
        {"masked server frame",
         [](auto &s) { s.sendRaw(websocket::encodeFrame({true, Opcode::text, "x"}, std::array<char, 4>{1, 2, 3, 4})); },
         WebSocketError::Kind::protocolError, 1002},
        {"continuation without a start", [](auto &s) { s.sendFrame({true, Opcode::continuation, "x"}); },
         WebSocketError::Kind::protocolError, 1002},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalWebSocketServer server;
        auto options = optionsFor(server);
        options.maximumMessageSize = 1024;
        auto connection = WebSocketConnection::create(TimeSource::system());
        runSync(connection->open(options));
        c.misbehave(server);
        EXPECT_EQ(failureKind([&] { (void)runSync(connection->receive()); }), c.expected);
        // The connection must already count as closed when the error reaches the caller, without
        // another turn of the event loop.
        EXPECT_FALSE(connection->isOpen());
        if (c.closeCodeSeen) {
            // The error is thrown locally, while the close frame still has to travel to the
            // server.
            ASSERT_TRUE(waitUntil([&] { return !server.frames().isEmpty(); }));
            EXPECT_EQ(server.frames().last().opcode, Opcode::close);
            EXPECT_EQ(server.frames().last().payload, websocket::closePayload(*c.closeCodeSeen));
        }
    }
}

TEST(WebSocketConnection, failsTheOpeningWhenTheServerRejectsOrHangs)
{
    {
        LocalWebSocketServer server;
        server.setBehaviour(LocalWebSocketServer::Behaviour::rejectUpgrade);
        auto connection = WebSocketConnection::create(TimeSource::system());
        EXPECT_EQ(failureKind([&] { runSync(connection->open(optionsFor(server))); }),
                  WebSocketError::Kind::handshakeRejected);
    }
    {
        LocalWebSocketServer server;
        server.setBehaviour(LocalWebSocketServer::Behaviour::silentAfterTls);
        // The opening deadline runs on this clock, so ten seconds pass without real waiting. It is
        // declared before the connection that uses it and so outlives it.
        VirtualClock clock;
        auto connection = WebSocketConnection::create(clock.timeSource());
        Started<void> opening(connection->open(optionsFor(server)));
        // Network traffic still takes real time. Once the request has arrived, TLS is done and the
        // opening is waiting only for the reply, so the clock can be moved.
        ASSERT_TRUE(waitUntil([&] { return !server.requestHead().isEmpty(); }));
        // One millisecond short of 10,000 must not end the opening; draining the events gives a
        // deadline that fires too early the chance to show itself.
        clock.advance(std::chrono::milliseconds(9999));
        testing::drainEvents();
        EXPECT_FALSE(opening.isDone());
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(waitUntil([&] { return opening.isDone(); }));
        EXPECT_EQ(failureKind([&] { opening.rethrow(); }), WebSocketError::Kind::timedOut);
        connection.reset();
        testing::drainEvents(10); // cancelled deadline sleeps finish while the clock exists
    }
    {
        // A cancelled opening aborts at once.
        testing::SilentTcpServer silent(QHostAddress::LocalHost, 0);
        LocalWebSocketServer unused;
        auto options = optionsFor(unused);
        CancellationSource cancel;
        auto connection = WebSocketConnection::create(TimeSource::system());
        Started<void> opening(connection->open(options, cancel.token()));
        // The cancel comes before the test runs the event loop again, so it meets an opening still
        // in progress.
        cancel.cancel();
        ASSERT_TRUE(waitUntil([&] { return opening.isDone(); }));
        // Cancelling shows as its own exception type, so the helper for WebSocket errors is not
        // used here.
        EXPECT_THROW(opening.rethrow(), CancellationError);
        // The connection goes by deleteLater and cancels its deadline sleeps on the way: run
        // both out, or the last test of a process leaves them suspended for ever.
        connection.reset();
        testing::drainEvents(10);
    }
}

} // namespace
} // namespace veltrana
