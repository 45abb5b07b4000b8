#pragma once

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/gfn/stream/WebSocketError.h"
#include "VeltranaPhone/gfn/stream/WebSocketFrame.h"
#include "VeltranaPhone/gfn/stream/WebSocketHandshake.h"

#include <QObject>
#include <QSslCertificate>
#include <QSslSocket>

#include <chrono>
#include <deque>
#include <memory>

namespace veltrana {

struct WebSocketConnectOptions
{
    QString address; // what is dialled: an IP address or a host name
    quint16 port = 443;
    QString hostName; // what the certificate must name, and the Host header
    QByteArray resource = "/"; // encoded path and query
    QStringList subprotocols;
    websocket::HeaderList headers;
    // Empty: the system trust store. Otherwise only these CAs are trusted.
    QList<QSslCertificate> trustedCertificates;
    std::chrono::milliseconds tcpConnectTimeout{4000};
    // TCP, TLS and the upgrade together; a server that accepts and then says nothing ends here.
    std::chrono::milliseconds openTimeout{10000};
    // An assembled message beyond this closes the connection (1009) instead of growing memory.
    qint64 maximumMessageSize = 4 * 1024 * 1024;
};

struct WebSocketMessage
{
    websocket::Opcode opcode = websocket::Opcode::text; // text, binary or close
    QByteArray data; // for close: the close frame's payload
};

// A client WebSocket over TLS, written for the signaling connection: it dials one address while
// verifying the certificate for the host name, which QWebSocket cannot. Main-thread object;
// pings are answered by itself. Ends with WebSocketError; nothing is retried.
class WebSocketConnection : public QObject
{
    Q_OBJECT

public:
    explicit WebSocketConnection(TimeSource time, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    // Hands back a connection that is aborted and deleted through the event loop when the last
    // owner lets go, so releasing it from inside one of its own callbacks is safe.
    [[nodiscard]] static std::shared_ptr<WebSocketConnection> create(TimeSource time);

    // Resolves when the upgrade has been accepted. Throws WebSocketError or CancellationError
    // (the connection is aborted then).
    QCoro::Task<void> open(WebSocketConnectOptions options, CancellationToken token = {});

    // The next whole text, binary or close message. After a close message or a failure, further
    // calls throw the WebSocketError that ended the connection.
    QCoro::Task<WebSocketMessage> receive(CancellationToken token = {});

    // One text message, masked; false when the connection is not open.
    bool sendText(const QByteArray &utf8);
    // Sends a close frame; the server then ends the TCP connection.
    void close(quint16 code = 1000, const QByteArray &reason = {});
    // Drops the connection at once.
    void abort();

    [[nodiscard]] bool isOpen() const { return m_state == State::open; }
    [[nodiscard]] QString peerAddress() const;

private:
    enum class State { idle, connecting, upgrading, open, closing, closed };

    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void onSocketError();
    void readUpgradeReply();
    void readFrames();
    void handleFrame(websocket::Frame frame);
    void fail(const WebSocketError &error, quint16 closeCode = 0);
    void deliver(WebSocketMessage message);
    void wakeReceiver();
    void writeFrame(websocket::Opcode opcode, const QByteArray &payload);

    TimeSource m_time;
    std::unique_ptr<QSslSocket> m_socket;
    State m_state = State::idle;
    WebSocketConnectOptions m_options;
    websocket::UpgradeRequest m_request;
    QByteArray m_replyHead;
    std::unique_ptr<websocket::FrameReader> m_reader;
    std::optional<websocket::Opcode> m_messageOpcode; // a fragmented message in progress
    QByteArray m_messageData;
    bool m_closeSent = false;
    bool m_tcpConnected = false;

    AsyncResult<void> m_opened;
    std::deque<WebSocketMessage> m_inbox;
    std::exception_ptr m_failure;
    std::shared_ptr<AsyncResult<void>> m_arrival;
    CancellationSource m_deadlines;
};

} // namespace veltrana
