/*
 * Gives the stream tests two local peers: a TLS WebSocket server that can answer, refuse or ignore
 * the upgrade, and a plain TCP server that accepts connections and stays quiet. The WebSocket
 * server serves one client at a time, collects its request head, then feeds later bytes to a frame
 * reader and records the frames. Everything runs from Qt signals, so a test must keep the event
 * loop turning, for instance with waitUntil().
 */
#include "LocalWebSocketServer.h"

#include "tests/support/EventWaiting.h"

#include "VeltranaPhone/gfn/stream/WebSocketHandshake.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>

namespace veltrana::testing {

namespace {

// Stops the whole test program if the file cannot be opened, since an empty certificate or key
// would only surface later as a puzzling TLS failure.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(VELTRANA_STREAM_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test fixture %s", name);
    return file.readAll();
}

} // namespace

QList<QSslCertificate> testTrustStore()
{
    return QSslCertificate::fromData(fixture("test-only-ca.pem"));
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    // Looked up from inside veltrana, this name means veltrana::testing and not GoogleTest's
    // namespace.
    return testing::processEventsUntil(condition, timeout);
}

LocalWebSocketServer::LocalWebSocketServer(QHostAddress address, quint16 port)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(fixture("test-only-server.pem")));
    tls.setPrivateKey(QSslKey(fixture("test-only-server.key"), QSsl::Rsa));
    // The server asks the client for no certificate. The client's own check of the server is
    // separate from this.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    // For a TLS server this signal comes once the encrypted connection is ready to be taken,
    // whereas newConnection can come before the handshake is done.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &LocalWebSocketServer::onConnection);
    if (!m_server.listen(address, port))
        qFatal("local WebSocket server cannot listen: %s", qPrintable(m_server.errorString()));
}

LocalWebSocketServer::~LocalWebSocketServer()
{
    if (m_client)
        m_client->abort();
}

void LocalWebSocketServer::onConnection()
{
    while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
        ++m_tls;
        socket->setParent(this);
        // A new client replaces the old one, and the request head, upgrade flag and frame reader
        // start afresh, so bytes of two connections never mix.
        if (m_client)
            m_client->abort();
        m_client = socket;
        m_requestHead.clear();
        m_upgradedClient = false;
        m_reader = std::make_unique<websocket::FrameReader>(true, 64 * 1024 * 1024);
        connect(socket, &QIODevice::readyRead, this, &LocalWebSocketServer::onReadyRead);
        // Data may have arrived before the signal was connected, and no further readyRead would
        // announce it.
        onReadyRead();
    }
}

void LocalWebSocketServer::onReadyRead()
{
    if (!m_client)
        return;
    if (!m_upgradedClient) {
        m_requestHead += m_client->readAll();
        // The search covers everything collected so far, so a blank line split over two reads is
        // still found.
        const qsizetype end = m_requestHead.indexOf("\r\n\r\n");
        if (end < 0 || m_behaviour == Behaviour::silentAfterTls)
            return;
        // Bytes after the four-byte separator may already be frames. They go to the reader once
        // the upgrade is answered.
        const QByteArray rest = m_requestHead.mid(end + 4);
        m_requestHead.truncate(end);
        if (m_behaviour == Behaviour::rejectUpgrade) {
            m_client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        QByteArray key;
        QByteArray protocol;
        // Lower case is used only to match the header names, as the key's value is case-sensitive.
        // The offsets 18 and 23 are the lengths of the names with their colons, and trimming
        // removes the carriage return left by the split. Of several offered protocols, such as "a,
        // b", the first is chosen.
        for (const QByteArray &line : m_requestHead.split('\n')) {
            const QByteArray lower = line.toLower();
            if (lower.startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
            if (lower.startsWith("sec-websocket-protocol:"))
                protocol = line.mid(23).trimmed().split(',').value(0).trimmed();
        }
        QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                           + websocket::acceptValue(key) + "\r\n";
        if (!protocol.isEmpty())
            reply += "Sec-WebSocket-Protocol: " + protocol + "\r\n";
        m_client->write(reply + "\r\n");
        m_upgradedClient = true;
        ++m_upgraded;
        m_reader->append(rest);
    } else {
        m_reader->append(m_client->readAll());
    }
    websocket::Frame frame;
    // One read can hold several frames or part of one, so the loop runs until the reader needs
    // more bytes.
    while (true) {
        const auto status = m_reader->next(frame);
        if (status == websocket::FrameReader::Status::needMore)
            return;
        if (status != websocket::FrameReader::Status::frame) {
            ++m_violations;
            return;
        }
        // Recorded before the callback, so the callback already finds the frame in texts(). Other
        // frames, pings included, are stored but not answered here.
        m_frames.append({frame.opcode, frame.payload});
        if (frame.opcode == websocket::Opcode::text && m_onText)
            m_onText(frame.payload);
    }
}

QList<QByteArray> LocalWebSocketServer::texts() const
{
    QList<QByteArray> out;
    for (const auto &frame : m_frames)
        if (frame.opcode == websocket::Opcode::text)
            out.append(frame.payload);
    return out;
}

bool LocalWebSocketServer::clientConnected() const
{
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

void LocalWebSocketServer::sendText(const QByteArray &text)
{
    sendFrame({true, websocket::Opcode::text, text});
}

void LocalWebSocketServer::sendFrame(const websocket::Frame &frame)
{
    // No mask is given, since WebSocket frames from a server are sent unmasked.
    sendRaw(websocket::encodeFrame(frame, std::nullopt));
}

// Writes the bytes unframed, so a test can also send broken or partial frames. Without a client
// nothing is written.
void LocalWebSocketServer::sendRaw(const QByteArray &bytes)
{
    if (m_client)
        m_client->write(bytes);
}

void LocalWebSocketServer::dropClient()
{
    if (m_client) {
        m_client->flush();
        // Closes in an orderly way after the pending data is written, unlike the abort() used in
        // the destructor.
        m_client->disconnectFromHost();
    }
}

SilentTcpServer::SilentTcpServer(QHostAddress address, quint16 port)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_accepted;
            m_sockets.append(socket);
        }
    });
    if (!m_server.listen(address, port))
        qFatal("silent server cannot listen: %s", qPrintable(m_server.errorString()));
}

// Counts the connections that are up now, while m_accepted keeps the total ever taken. Entries
// whose socket is gone are skipped.
int SilentTcpServer::open() const
{
    int count = 0;
    for (const auto &socket : m_sockets)
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

} // namespace veltrana::testing
