/*
 * Runs the client side of a WebSocket over TLS as a state machine that goes from idle through
 * connecting, upgrading, open and closing to closed. open starts the socket and two deadlines,
 * then waits on m_opened while socket signals drive the upgrade and, after it, the frames.
 * Finished messages queue in m_inbox, where receive takes them one by one or waits on m_arrival.
 * Errors end in fail, which closes the connection once, keeps the failure and releases whoever is
 * waiting.
 */
#include "VeltranaPhone/gfn/stream/WebSocketConnection.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSslConfiguration>

#include <cstring>

namespace veltrana {

using websocket::Frame;
using websocket::FrameReader;
using websocket::Opcode;

namespace {

// Limits both the head collected so far and the bytes waiting without a line end, so a reply that
// never finishes cannot grow without bound.
constexpr qsizetype maximumReplyHead = 16 * 1024;

// Sleeps out a deadline and reports it unless the connection moved on or went away first.
QCoro::Task<> watchDeadline(QPointer<WebSocketConnection> connection, SleepFunction sleep,
                            std::chrono::milliseconds duration, CancellationToken token,
                            std::function<void(WebSocketConnection &)> expire)
{
    try {
        co_await sleep(duration, token);
    } catch (...) {
        // Nothing awaits this task, so the exception of a cancelled sleep has to end here.
        co_return;
    }
    if (connection && !token.isCancelled())
        expire(*connection);
}

} // namespace

WebSocketConnection::WebSocketConnection(TimeSource time, QObject *parent)
    : QObject(parent), m_time(std::move(time))
{
}

WebSocketConnection::~WebSocketConnection()
{
    m_deadlines.cancel();
    if (m_socket) {
        // Signals are cut first because abort can emit disconnected, which would call a slot of an
        // object already being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(TimeSource time)
{
    return std::shared_ptr<WebSocketConnection>(new WebSocketConnection(std::move(time)),
                                                [](WebSocketConnection *connection) {
                                                    // abort releases a waiting open or receive with an
                                                    // error. Deletion is left to the event loop, so
                                                    // dropping the last reference inside one of the
                                                    // connection's own slots does not destroy it under
                                                    // the running code.
                                                    connection->abort();
                                                    connection->deleteLater();
                                                });
}

QString WebSocketConnection::peerAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

QCoro::Task<void> WebSocketConnection::open(WebSocketConnectOptions options, CancellationToken token)
{
    token.throwIfCancelled();
    // No path leads back to idle, so each new attempt needs a new object.
    if (m_state != State::idle)
        throw WebSocketError(WebSocketError::Kind::closed, QStringLiteral("already used"));
    m_options = std::move(options);
    m_state = State::connecting;
    m_reader = std::make_unique<FrameReader>(false, m_options.maximumMessageSize);
    // The port is named only when it is not the HTTPS default: port 8443 appends ":8443", port 443
    // appends nothing.
    m_request.hostHeader = m_options.port == 443
                               ? m_options.hostName
                               : m_options.hostName + QLatin1Char(':') + QString::number(m_options.port);
    m_request.resource = m_options.resource;
    m_request.key = websocket::newKey();
    m_request.subprotocols = m_options.subprotocols;
    m_request.headers = m_options.headers;

    m_socket = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // These certificates replace the default authorities for this socket; they are not added to
    // them.
    if (!m_options.trustedCertificates.isEmpty())
        tls.setCaCertificates(m_options.trustedCertificates);
    m_socket->setSslConfiguration(tls);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // This signal comes before the TLS handshake, so the first deadline can judge TCP alone while
    // the state is still connecting.
    connect(m_socket.get(), &QAbstractSocket::connected, this, [this] { m_tcpConnected = true; });
    connect(m_socket.get(), &QSslSocket::encrypted, this, &WebSocketConnection::onEncrypted);
    connect(m_socket.get(), &QIODevice::readyRead, this, &WebSocketConnection::onReadyRead);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &WebSocketConnection::onDisconnected);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this, &WebSocketConnection::onSocketError);

    // Both deadlines share one token, so a finished opening or a failure calls off the two
    // together.
    const CancellationToken deadlines = m_deadlines.token();
    QPointer<WebSocketConnection> self = this;
    watchDeadline(self, m_time.sleep, m_options.tcpConnectTimeout, deadlines,
                  [](WebSocketConnection &connection) {
                      if (!connection.m_tcpConnected)
                          connection.fail(WebSocketError(WebSocketError::Kind::timedOut,
                                                         QStringLiteral("TCP connect")));
                  });
    // Starts now as well, so it spans TCP, TLS and the upgrade reply together.
    watchDeadline(self, m_time.sleep, m_options.openTimeout, deadlines,
                  [](WebSocketConnection &connection) {
                      if (connection.m_state == State::connecting
                          || connection.m_state == State::upgrading)
                          connection.fail(WebSocketError(WebSocketError::Kind::timedOut,
                                                         QStringLiteral("opening handshake")));
                  });

    // The name the certificate is checked against is the host, whatever address we dial.
    m_socket->connectToHostEncrypted(m_options.address, m_options.port, m_options.hostName);

    // The wait uses a local copy because the connection, and m_opened with it, may be gone before
    // the wait ends.
    AsyncResult<void> opened = m_opened;
    try {
        co_await opened.wait(token);
    } catch (const CancellationError &) {
        // A cancelled opening must not leave the socket connecting in the background.
        if (self)
            self->abort();
        throw;
    }
    if (!self)
        throw WebSocketError(WebSocketError::Kind::closed);
}

QCoro::Task<WebSocketMessage> WebSocketConnection::receive(CancellationToken token)
{
    QPointer<WebSocketConnection> self = this;
    while (true) {
        // Checked on every pass, since the object may have been deleted during the wait below.
        if (!self)
            throw WebSocketError(WebSocketError::Kind::closed);
        // The inbox comes before the failure, so messages that arrived ahead of a close or a lost
        // connection are still handed out before receive throws.
        if (!m_inbox.empty()) {
            WebSocketMessage message = std::move(m_inbox.front());
            m_inbox.pop_front();
            co_return message;
        }
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_state != State::open && m_state != State::closing)
            throw WebSocketError(WebSocketError::Kind::closed, QStringLiteral("not open"));
        auto arrival = std::make_shared<AsyncResult<void>>();
        // There is room for one waiter, so only one receive may wait at a time. The local pointer
        // keeps the result alive when wakeReceiver empties the member.
        m_arrival = arrival;
        co_await arrival->wait(token);
    }
}

bool WebSocketConnection::sendText(const QByteArray &utf8)
{
    // False means nothing was written; true means the frame was handed to the socket, not that it
    // has reached the peer.
    if (m_state != State::open)
        return false;
    writeFrame(Opcode::text, utf8);
    return true;
}

void WebSocketConnection::close(quint16 code, const QByteArray &reason)
{
    if (m_state != State::open)
        return;
    // A control frame carries at most 125 bytes and the code takes 2 of them, which leaves 123 for
    // the reason.
    writeFrame(Opcode::close, websocket::closePayload(code, reason.left(123)));
    m_closeSent = true;
    // The socket stays up to read the peer's answer: receive still works in this state, while
    // sendText refuses.
    m_state = State::closing;
}

void WebSocketConnection::abort()
{
    m_deadlines.cancel();
    if (m_state == State::closed)
        return;
    fail(WebSocketError(WebSocketError::Kind::closed));
}

void WebSocketConnection::writeFrame(Opcode opcode, const QByteArray &payload)
{
    // A client has to mask every frame with a fresh, unpredictable key, hence four new bytes from
    // the system generator per call.
    std::array<char, 4> mask{};
    const quint32 random = QRandomGenerator::system()->generate();
    std::memcpy(mask.data(), &random, 4);
    m_socket->write(websocket::encodeFrame(Frame{true, opcode, payload}, mask));
}

void WebSocketConnection::onEncrypted()
{
    if (m_state != State::connecting)
        return;
    // The request is written only now that the channel is encrypted, and it is the first data
    // sent.
    m_state = State::upgrading;
    m_socket->write(websocket::encodeUpgradeRequest(m_request));
}

void WebSocketConnection::onReadyRead()
{
    if (m_state == State::upgrading)
        readUpgradeReply();
    // A second test, not an else: the call above may have just opened the connection with frames
    // already buffered, and no further signal need announce those.
    if (m_state == State::open || m_state == State::closing)
        readFrames();
}

void WebSocketConnection::readUpgradeReply()
{
    // Read no further than the blank line: frames may follow in the same segment.
    while (m_state == State::upgrading && m_socket->canReadLine()) {
        const QByteArray line = m_socket->readLine(maximumReplyHead);
        if (line == "\r\n" || line == "\n") {
            if (const auto rejection = websocket::rejectionOfUpgradeReply(m_replyHead, m_request)) {
                fail(WebSocketError(WebSocketError::Kind::handshakeRejected, *rejection));
                return;
            }
            // The state is set before m_opened is resolved, so a caller that resumes at once can
            // already send.
            m_state = State::open;
            m_deadlines.cancel();
            m_opened.setValue();
            return;
        }
        m_replyHead += line;
        if (m_replyHead.size() > maximumReplyHead) {
            fail(WebSocketError(WebSocketError::Kind::handshakeRejected,
                                QStringLiteral("reply head too long")));
            return;
        }
    }
    // canReadLine stays false while no line end arrives, so an overlong first or later line is
    // caught by the bytes still waiting.
    if (m_state == State::upgrading && m_socket->bytesAvailable() > maximumReplyHead)
        fail(WebSocketError(WebSocketError::Kind::handshakeRejected, QStringLiteral("reply head too long")));
}

void WebSocketConnection::readFrames()
{
    m_reader->append(m_socket->readAll());
    // One read may hold several frames or part of one, so this runs until the reader needs more.
    // The state is tested again because handling a frame can close the connection.
    while (m_state == State::open || m_state == State::closing) {
        Frame frame;
        switch (m_reader->next(frame)) {
        case FrameReader::Status::needMore:
            return;
        case FrameReader::Status::protocolError:
            // 1002 and 1009 are the WebSocket close codes for a protocol error and an oversized
            // message; fail sends them only if the connection was still open.
            fail(WebSocketError(WebSocketError::Kind::protocolError), 1002);
            return;
        case FrameReader::Status::tooBig:
            fail(WebSocketError(WebSocketError::Kind::messageTooBig), 1009);
            return;
        case FrameReader::Status::frame:
            handleFrame(std::move(frame));
            break;
        }
    }
}

void WebSocketConnection::handleFrame(Frame frame)
{
    // Control frames return from within the switch, so one that arrives between two fragments
    // leaves the half-built message alone.
    switch (frame.opcode) {
    case Opcode::ping:
        if (m_state == State::open)
            writeFrame(Opcode::pong, frame.payload);
        return;
    case Opcode::pong:
        return;
    case Opcode::close:
        // If our close went out first, this frame is the answer to it and must not be answered
        // again.
        if (!m_closeSent) {
            // Echo the code, as the closing handshake asks.
            writeFrame(Opcode::close, frame.payload.left(2));
            m_closeSent = true;
        }
        m_state = State::closing;
        // Queued like any message, so the receiver can read the code and reason before a later
        // receive throws.
        deliver(WebSocketMessage{Opcode::close, frame.payload});
        return;
    case Opcode::text:
    case Opcode::binary:
        // A set opcode means a message is still being assembled, and only continuation frames may
        // extend it.
        if (m_messageOpcode) {
            fail(WebSocketError(WebSocketError::Kind::protocolError,
                                QStringLiteral("new message inside a fragmented one")),
                 1002);
            return;
        }
        m_messageOpcode = frame.opcode;
        m_messageData.clear();
        break;
    case Opcode::continuation:
        if (!m_messageOpcode) {
            fail(WebSocketError(WebSocketError::Kind::protocolError,
                                QStringLiteral("continuation without a message")),
                 1002);
            return;
        }
        break;
    }
    // The limit applies to the sum of the fragments: with a limit of 100, fragments of 60 and 50
    // fail at the second, though each would fit alone.
    if (m_messageData.size() + frame.payload.size() > m_options.maximumMessageSize) {
        fail(WebSocketError(WebSocketError::Kind::messageTooBig), 1009);
        return;
    }
    m_messageData.append(frame.payload);
    if (!frame.fin)
        return;
    // The type comes from the first fragment, as continuation frames do not say whether they carry
    // text or binary.
    WebSocketMessage message{*m_messageOpcode, std::move(m_messageData)};
    m_messageOpcode.reset();
    m_messageData = {};
    deliver(std::move(message));
}

void WebSocketConnection::onDisconnected()
{
    if (m_state == State::closed)
        return;
    // An end after a close frame from either side, with no message half built, is the orderly
    // finish. m_opened was resolved long before, so only the receiver needs waking.
    if (m_state == State::closing && !m_messageOpcode) {
        m_state = State::closed;
        m_failure = std::make_exception_ptr(WebSocketError(WebSocketError::Kind::closed));
        wakeReceiver();
        return;
    }
    const bool midFrame = (m_reader && m_reader->bufferedBytes() > 0) || m_messageOpcode.has_value();
    fail(WebSocketError(WebSocketError::Kind::connectionLost,
                        midFrame ? QStringLiteral("closed in the middle of a frame")
                                 : QStringLiteral("closed without a close frame")));
}

void WebSocketConnection::onSocketError()
{
    if (m_state == State::closed)
        return;
    // Qt reports the peer hanging up as an error too. Past the opening it is treated as a plain
    // disconnect, so an orderly close does not turn into connectionLost.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && m_state != State::connecting
        && m_state != State::upgrading) {
        onDisconnected();
        return;
    }
    const auto kind = m_state == State::open || m_state == State::closing
                          ? WebSocketError::Kind::connectionLost
                          : WebSocketError::Kind::connectionFailed;
    fail(WebSocketError(kind, m_socket->errorString()));
}

void WebSocketConnection::fail(const WebSocketError &error, quint16 closeCode)
{
    // The first failure wins; later ones do not replace it.
    if (m_state == State::closed)
        return;
    const bool wasOpen = m_state == State::open;
    m_state = State::closed;
    m_deadlines.cancel();
    m_failure = std::make_exception_ptr(error);
    if (m_socket) {
        if (wasOpen && closeCode != 0 && !m_closeSent) {
            writeFrame(Opcode::close, websocket::closePayload(closeCode));
            // abort discards whatever is still buffered, so the close frame has to be pushed out
            // first.
            m_socket->flush();
        }
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Waiters are released last, so that code resumed here finds the state and m_failure already
    // settled.
    m_opened.setException(m_failure);
    wakeReceiver();
}

void WebSocketConnection::deliver(WebSocketMessage message)
{
    m_inbox.push_back(std::move(message));
    wakeReceiver();
}

void WebSocketConnection::wakeReceiver()
{
    // The member is emptied before the waiter is released, because a resumed receive may store a
    // new waiter at once and clearing afterwards would lose it.
    if (auto arrival = std::exchange(m_arrival, nullptr))
        arrival->setValue();
}

} // namespace veltrana
