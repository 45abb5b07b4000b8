#pragma once

#include "VeltranaPhone/gfn/stream/WebSocketFrame.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana::testing {

// The test-only CA that signed the local server's certificate.
[[nodiscard]] QList<QSslCertificate> testTrustStore();

// Pumps the event loop until `condition` holds or the time is up; false on time-out.
bool waitUntil(const std::function<bool()> &condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A TLS WebSocket server on a loopback address with the test certificate for "signaling.test",
// enough of RFC 6455 to play the signaling server: it answers the upgrade, reads the client's
// (masked) frames, and sends whatever frames a test asks for, broken ones included.
class LocalWebSocketServer : public QObject
{
public:
    enum class Behaviour {
        accept,
        silentAfterTls, // completes TLS, never answers the upgrade
        rejectUpgrade, // answers 403
    };

    struct ReceivedFrame
    {
        websocket::Opcode opcode;
        QByteArray payload;
    };

    explicit LocalWebSocketServer(QHostAddress address = QHostAddress::LocalHost, quint16 port = 0);
    ~LocalWebSocketServer() override;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    // Texts are answered by this, when set, as soon as they arrive.
    void setTextHandler(std::function<void(const QByteArray &)> handler) { m_onText = std::move(handler); }

    [[nodiscard]] int upgradedConnections() const { return m_upgraded; }
    [[nodiscard]] int tlsConnections() const { return m_tls; }
    [[nodiscard]] const QByteArray &requestHead() const { return m_requestHead; }
    [[nodiscard]] QList<QByteArray> texts() const;
    [[nodiscard]] const QList<ReceivedFrame> &frames() const { return m_frames; }
    // Client frames that were not masked, or otherwise broke the protocol.
    [[nodiscard]] int violations() const { return m_violations; }
    [[nodiscard]] bool clientConnected() const;

    void sendText(const QByteArray &text);
    void sendFrame(const websocket::Frame &frame);
    void sendRaw(const QByteArray &bytes);
    void dropClient();

private:
    void onConnection();
    void onReadyRead();

    QSslServer m_server;
    Behaviour m_behaviour = Behaviour::accept;
    QPointer<QSslSocket> m_client;
    QByteArray m_requestHead;
    bool m_upgradedClient = false;
    std::unique_ptr<websocket::FrameReader> m_reader;
    QList<ReceivedFrame> m_frames;
    std::function<void(const QByteArray &)> m_onText;
    int m_upgraded = 0;
    int m_tls = 0;
    int m_violations = 0;
};

// Accepts TCP connections and never says a word: a server that hangs in the TLS handshake.
class SilentTcpServer : public QObject
{
public:
    explicit SilentTcpServer(QHostAddress address, quint16 port);
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] int accepted() const { return m_accepted; }
    [[nodiscard]] int open() const;

private:
    QTcpServer m_server;
    int m_accepted = 0;
    QList<QPointer<QTcpSocket>> m_sockets;
};

} // namespace veltrana::testing
