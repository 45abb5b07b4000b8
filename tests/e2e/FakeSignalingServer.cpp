/*
 * Plays the server end of a signaling WebSocket for one client at a time and streams to it from a
 * loopback WebRTC peer. Bytes from the socket first complete the HTTP upgrade, then become frames,
 * then JSON messages; a registration starts an offer, and the client's answer and candidates go to
 * the peer. Clips, peers and answers are handled on pool threads, and their results are posted
 * back to the application's thread, where the members are changed. An offer generation, raised
 * with each new offer and each dropped client, tells late results from current ones.
 */
#include "tests/e2e/FakeSignalingServer.h"

#include "VeltranaPhone/gfn/stream/WebSocketHandshake.h"
#include "tests/e2e/FakeStreamFeed.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThreadPool>

#include <limits>
#include <stdexcept>

namespace veltrana::e2e {

namespace {

constexpr qint64 serverPeerId = 1;
constexpr qint64 maximumMessage = 4 * 1024 * 1024;
// A client that sends more than 65536 bytes without finishing its request head is dropped.
constexpr qsizetype maximumHead = 64 * 1024;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Finds a header by name, whatever its case; the first match wins and a missing header gives an
// empty value. Splitting at the line feed leaves a carriage return on each line, which trimmed()
// takes off: "Sec-WebSocket-Key: abc\r" gives "abc".
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

FakeSignalingServer::FakeSignalingServer(QSslConfiguration tls, QHostAddress address, quint16 port)
    : m_address(address)
{
    m_server.setSslConfiguration(tls);
    // This signal comes when a socket enters the pending queue, which for QSslServer is after the
    // TLS handshake; newConnection may come before it.
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeSignalingServer::onConnection);
    // With port 0 the system picks a free port, which port() and signalingURL() then report.
    if (!m_server.listen(address, port))
        throw std::runtime_error("fake signaling server cannot listen: " + m_server.errorString().toStdString());
    m_candidateTimer.setInterval(20);
    connect(&m_candidateTimer, &QTimer::timeout, this, &FakeSignalingServer::forwardServerCandidates);
}

FakeSignalingServer::~FakeSignalingServer()
{
    // The client is aborted while the members its disconnected handler reads still exist.
    m_candidateTimer.stop();
    if (m_client)
        m_client->abort();
}

QString FakeSignalingServer::signalingURL() const
{
    return QStringLiteral("wss://%1:%2/nvst/").arg(m_address.toString()).arg(port());
}

bool FakeSignalingServer::clientConnected() const
{
    return m_client && m_upgradedClient && m_client->state() == QAbstractSocket::ConnectedState;
}

void FakeSignalingServer::onConnection()
{
    while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
        // The old client goes before any state is set for the new one, since dropClient() works on
        // the current members. If several connections are pending, the last one stays.
        dropClient();
        socket->setParent(this);
        m_client = socket;
        m_head.clear();
        m_upgradedClient = false;
        m_reader = std::make_unique<websocket::FrameReader>(true, maximumMessage);
        connect(socket, &QIODevice::readyRead, this, &FakeSignalingServer::onReadyRead);
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            if (socket == m_client && m_upgradedClient)
                logEvent(QStringLiteral("signaling client of %1 left").arg(m_clientSession));
        });
        // Bytes that came before readyRead was connected raise no signal any more, so they are
        // read by hand. With nothing there yet, the upgrade simply waits.
        onReadyRead();
    }
}

// An offer already being made holds its own reference to the earlier video and is not touched; the
// new one counts from the next offer.
void FakeSignalingServer::setVideo(QString codec, FakeVideoOptions options)
{
    m_video = std::make_shared<FakeStreamVideo>(std::move(codec), std::move(options));
}

std::optional<StreamClipSpec> FakeSignalingServer::streamedClip() const
{
    return m_feed ? std::optional<StreamClipSpec>(m_feed->spec()) : std::nullopt;
}

int FakeSignalingServer::answeredKeyFrameRequests() const
{
    return m_feed ? m_feed->answeredKeyFrameRequests() : 0;
}

void FakeSignalingServer::logEvent(const QString &event) const
{
    if (m_eventLog)
        m_eventLog(event);
}

void FakeSignalingServer::dropClient()
{
    if (m_client && m_upgradedClient)
        logEvent(QStringLiteral("signaling client of %1 dropped").arg(m_clientSession));
    // Makes an offer still in the making for this client stale, so its result is discarded when it
    // arrives.
    ++m_offerGeneration;
    m_feed.reset();
    m_candidateTimer.stop();
    if (m_client) {
        m_client->abort();
        // Deletion is deferred because this may run inside the socket's own readyRead.
        m_client->deleteLater();
    }
    m_client = nullptr;
    m_peer.reset();
}

// Works in two phases on the same byte stream. When the upgrade completes, control falls through
// to the frame loop at once, because the client's first frames may have come in the same read as
// its request head and no further signal would announce them.
void FakeSignalingServer::onReadyRead()
{
    if (!m_client)
        return;
    if (!m_upgradedClient) {
        readUpgrade();
        if (!m_upgradedClient)
            return;
    } else {
        m_reader->append(m_client->readAll());
    }
    websocket::Frame frame;
    while (m_client) {
        const auto status = m_reader->next(frame);
        if (status == websocket::FrameReader::Status::needMore)
            return;
        // Neither a frame nor a wait for more bytes: the stream cannot be followed any further, so
        // the client goes.
        if (status != websocket::FrameReader::Status::frame) {
            dropClient();
            return;
        }
        // Text carries the signaling, and a ping gets its own payload back in the pong. Frames of
        // other kinds, apart from close, are passed over.
        if (frame.opcode == websocket::Opcode::text)
            onText(frame.payload);
        else if (frame.opcode == websocket::Opcode::ping)
            m_client->write(websocket::encodeFrame({true, websocket::Opcode::pong, frame.payload}, std::nullopt));
        else if (frame.opcode == websocket::Opcode::close) {
            // The close frame is echoed first; disconnectFromHost() still writes out what is
            // pending before it closes.
            m_client->write(websocket::encodeFrame({true, websocket::Opcode::close, frame.payload}, std::nullopt));
            m_client->disconnectFromHost();
            m_candidateTimer.stop();
            return;
        }
    }
}

// Collects the request head over as many reads as it takes, then either refuses it or switches the
// connection to frames. Only m_upgradedClient tells onReadyRead() which of these happened.
void FakeSignalingServer::readUpgrade()
{
    m_head += m_client->readAll();
    const qsizetype end = m_head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_head.size() > maximumHead)
            dropClient();
        return;
    }
    // What follows the blank line already belongs to the WebSocket. It is saved before the head is
    // cut and given to the frame reader once the client is accepted.
    const QByteArray rest = m_head.mid(end + 4);
    m_head.truncate(end);
    const QByteArray requestLine = m_head.left(m_head.indexOf('\r'));
    // Only the first subprotocol offered is looked at. "x-nv-sessionid.abc" gives the session
    // "abc"; without the prefix the id stays empty and the client is refused.
    const QByteArray protocol = headerValue(m_head, "Sec-WebSocket-Protocol").split(',').value(0).trimmed();
    const QByteArray prefix = "x-nv-sessionid.";
    const QString sessionId = protocol.startsWith(prefix) ? QString::fromUtf8(protocol.mid(prefix.size())) : QString();
    // m_accepted is tested before it is called, since calling an empty std::function throws. While
    // it is unset, nobody gets in.
    const bool accepted = requestLine.startsWith("GET /nvst/sign_in?") && !sessionId.isEmpty() && m_accepted
        && m_accepted(sessionId);
    if (!accepted) {
        ++m_refused;
        m_client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_client->disconnectFromHost();
        return;
    }
    // The chosen subprotocol is repeated exactly as the client offered it, and the accept value is
    // derived from the client's key; a WebSocket client checks both.
    m_client->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: "
                    + websocket::acceptValue(headerValue(m_head, "Sec-WebSocket-Key"))
                    + "\r\nSec-WebSocket-Protocol: " + protocol + "\r\n\r\n");
    m_upgradedClient = true;
    m_clientSession = sessionId;
    ++m_upgraded;
    m_reader->append(rest);
}

// The order of the checks matters. A heartbeat is counted and gets no acknowledgement, while any
// other message with an ackid is acknowledged before it is acted on. Text that is no JSON object
// has none of the fields and is ignored.
void FakeSignalingServer::onText(const QByteArray &text)
{
    const QJsonObject message = QJsonDocument::fromJson(text).object();
    if (message.contains(QLatin1String("hb"))) {
        ++m_heartbeats;
        return;
    }
    if (message.contains(QLatin1String("ackid")))
        sendText(compact({{QStringLiteral("ack"), message.value(QLatin1String("ackid"))}}));
    if (const QJsonValue info = message.value(QLatin1String("peer_info")); info.isObject()) {
        // A registration without an id counts as peer 2, the address later messages are sent to.
        m_clientPeerId = info.toObject().value(QLatin1String("id")).toInteger(2);
        m_registeredPeers.append(info.toObject().value(QLatin1String("name")).toString());
        if (!m_withholdOffer)
            startOffer();
        return;
    }
    if (const QJsonValue peerMessage = message.value(QLatin1String("peer_msg")); peerMessage.isObject()) {
        // The inner message is JSON carried as a string, so it is parsed a second time.
        const QByteArray inner = peerMessage.toObject().value(QLatin1String("msg")).toString().toUtf8();
        onPeerMessage(QJsonDocument::fromJson(inner).object());
    }
}

void FakeSignalingServer::startOffer()
{
    if (!m_video) {
        m_peerFailure = QStringLiteral("no video configured");
        return;
    }
    // The worker gets copies of all it needs, so that setters or a new client on this thread
    // cannot change them under it.
    const quint64 generation = ++m_offerGeneration;
    const auto video = m_video;
    const auto handshake = m_handshake;
    const bool withholdVideo = m_withholdVideo;
    // The clip may still be in the making on a first run, and the offer waits for the encoded
    // media: both off the event loop, so the client's heartbeats and the HTTPS service keep being
    // served meanwhile.
    QPointer<FakeSignalingServer> self(this);
    QThreadPool::globalInstance()->start([self, generation, video, handshake, withholdVideo] {
        std::shared_ptr<rtc::testing::LoopbackServerPeer> peer;
        std::shared_ptr<StreamClipFeed> feed;
        std::string sdp;
        QString failure;
        try {
            // The stream starts at the full configured bitrate; only the client's answer can lower
            // it.
            feed = std::make_shared<StreamClipFeed>(video->clip(video->options().bitrateKbps));
            rtc::testing::ServerVideoFormat format;
            format.width = video->options().width;
            format.height = video->options().height;
            format.framesPerSecond = video->options().framesPerSecond;
            format.markerBandHeight = video->options().markerBandHeight;
            format.feed = feed;
            peer = std::make_shared<rtc::testing::LoopbackServerPeer>(video->codec().toStdString(), format);
            if (!handshake.empty())
                peer->answerInputHandshake(handshake);
            if (withholdVideo)
                peer->dropVideoPackets(std::numeric_limits<int>::max());
            sdp = peer->createOffer();
        } catch (const std::exception &error) {
            // An exception must not leave the pool's thread, so it travels back as text and ends
            // up in m_peerFailure.
            failure = QString::fromUtf8(error.what());
        }
        // Posted to the application object because the server may be gone by now; self is looked
        // at only on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, generation, peer, feed, sdp, failure] {
                if (!self || self->m_offerGeneration != generation)
                    return;
                if (!failure.isEmpty()) {
                    self->m_peerFailure = failure;
                    return;
                }
                // Until this point m_peer does not hold the new peer, so answers and candidates
                // cannot reach it. The candidate timer starts after the offer is sent, so no
                // candidate goes ahead of it.
                self->m_peer = peer;
                self->m_feed = feed;
                self->sendPeerMessage({{QStringLiteral("type"), QStringLiteral("offer")},
                                       {QStringLiteral("sdp"), QString::fromStdString(sdp)},
                                       {QStringLiteral("nvstSdp"), QStringLiteral("v=0\r\n")}});
                ++self->m_offersSent;
                self->logEvent(QStringLiteral("streaming to %1").arg(self->m_clientSession));
                self->m_candidateTimer.start();
            },
            Qt::QueuedConnection);
    });
}

void FakeSignalingServer::followAskedBitrate(const Answer &answer)
{
    // As a game server does: never above what the client's description allows.
    const auto asked = answer.nvstSdp ? askedBitrateKbps(*answer.nvstSdp) : std::nullopt;
    if (!asked || !m_feed || !m_video)
        return;
    // With 8000 configured, an asked 20000 gives 8000 and an asked 5000 gives 5000.
    const int rate = std::min(*asked, m_video->options().bitrateKbps);
    if (rate == m_feed->spec().bitrateKbps)
        return;
    // A clip at a new rate may need encoding; the stream goes on at the old one meanwhile.
    QThreadPool::globalInstance()->start([video = m_video, feed = m_feed, rate] {
        try {
            feed->switchClip(video->clip(rate));
        } catch (const std::exception &error) {
            qWarning("the fake service keeps its bitrate: %s", error.what());
        }
    });
}

void FakeSignalingServer::onPeerMessage(const QJsonObject &inner)
{
    if (!m_peer)
        return;
    if (inner.value(QLatin1String("type")).toString() == QLatin1String("answer")) {
        Answer answer{inner.value(QLatin1String("sdp")).toString(), std::nullopt, false};
        if (inner.value(QLatin1String("nvstSdp")).isString())
            answer.nvstSdp = inner.value(QLatin1String("nvstSdp")).toString();
        // Stored before the ignore check, so that tests can read an answer the peer never gets.
        m_answer = answer;
        if (m_ignoreAnswer)
            return;
        followAskedBitrate(answer);
        const auto peer = m_peer;
        const std::string sdp = answer.sdp.toStdString();
        QPointer<FakeSignalingServer> self(this);
        QThreadPool::globalInstance()->start([self, peer, sdp] {
            const bool applied = peer->setAnswer(sdp);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, peer, applied] {
                    // The result counts only if the same peer is still in place; otherwise it
                    // would mark an answer given to another one.
                    if (self && self->m_peer == peer && self->m_answer)
                        self->m_answer->applied = applied;
                },
                Qt::QueuedConnection);
        });
        return;
    }
    if (inner.value(QLatin1String("candidate")).isString()) {
        ++m_clientCandidates;
        const QString line = inner.value(QLatin1String("candidate")).toString();
        // An empty line is counted but not passed on: in WebRTC it marks the end of the
        // candidates.
        if (!line.isEmpty())
            m_peer->addCandidate(int(inner.value(QLatin1String("sdpMLineIndex")).toInteger(0)), line.toStdString());
    }
}

void FakeSignalingServer::forwardServerCandidates()
{
    if (!m_peer)
        return;
    for (const auto &candidate : m_peer->takeCandidates())
        sendPeerMessage({{QStringLiteral("candidate"), QString::fromStdString(candidate.line)},
                         {QStringLiteral("sdpMid"), QString::number(candidate.mline)},
                         {QStringLiteral("sdpMLineIndex"), candidate.mline}});
}

// Wraps the message in the addressed envelope that onText() reads in the other direction, with the
// inner JSON as a string. The ackid starts at 1 and goes on rising across clients.
void FakeSignalingServer::sendPeerMessage(const QJsonObject &inner)
{
    const QJsonObject outer{{QStringLiteral("ackid"), ++m_ackid},
                            {QStringLiteral("peer_msg"),
                             QJsonObject{{QStringLiteral("from"), serverPeerId},
                                         {QStringLiteral("to"), m_clientPeerId},
                                         {QStringLiteral("msg"), QString::fromUtf8(compact(inner))}}}};
    sendText(compact(outer));
}

// Does nothing before the upgrade, when a frame would land in the middle of the HTTP exchange.
void FakeSignalingServer::sendText(const QByteArray &text)
{
    if (m_client && m_upgradedClient && !text.isEmpty())
        m_client->write(websocket::encodeFrame({true, websocket::Opcode::text, text}, std::nullopt));
}

} // namespace veltrana::e2e
