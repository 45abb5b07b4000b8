/*
 * Keeps one WebSocket to a signaling host: it resolves the name, races the addresses, then
 * exchanges peer messages until either side ends the connection. connect() runs the whole set-up
 * under one deadline and stores the winning connection before it starts the receive loop,
 * registers the peer and starts the heartbeat. Both loops run on their own with a QPointer and a
 * cancellation token, which they test after each wait because the client may be gone by then.
 * Incoming text teaches the client the peer ids that outgoing messages carry, and offers,
 * candidates and disconnects leave through one event callback.
 */
#include "VeltranaPhone/gfn/stream/SignalingClient.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/auth/NVIDIAAuthAPI.h"
#include "VeltranaPhone/gfn/stream/SignalingEndpointRace.h"
#include "VeltranaPhone/gfn/stream/SignalingEndpoints.h"
#include "VeltranaPhone/gfn/stream/SignalingLogText.h"
#include "VeltranaPhone/gfn/stream/SignalingMessageCodec.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtEndian>

namespace veltrana {

namespace {

QString newPeerName()
{
    // bounded() excludes its limit, so the number runs from 0 to 9999999999 and is not padded with
    // zeros.
    return QStringLiteral("peer-") + QString::number(QRandomGenerator::system()->bounded(quint64(10000000000)));
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call. The decoding happens on conversion to QString, so hasError() has to be asked after
    // that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void logServerClose(const QByteArray &payload)
{
    if (payload.size() < 2) {
        qCCritical(lcSignaling).noquote() << "[Signaling] Server closed: no close-frame data";
        return;
    }
    // The close code comes first in network byte order: the bytes 03 E8 give 1000. A payload of
    // exactly two bytes has a code but no reason.
    const quint16 code = qFromBigEndian<quint16>(payload.constData());
    QString reason;
    if (payload.size() >= 3)
        reason = decodeUtf8(payload.mid(2)).value_or(QStringLiteral("<non-UTF8>"));
    qCCritical(lcSignaling).noquote() << QStringLiteral("[Signaling] Server closed: code=%1 reason=%2")
                                             .arg(code)
                                             .arg(reason.isEmpty() ? QStringLiteral("(none)") : reason);
}

// A deadline for the whole set-up that cancels the race when it passes.
QCoro::Task<> watchSetup(SleepFunction sleep, std::chrono::milliseconds duration,
                         CancellationToken stop, std::shared_ptr<CancellationSource> race,
                         std::shared_ptr<bool> expired)
{
    try {
        co_await sleep(duration, stop);
    } catch (...) {
        co_return;
    }
    // A set-up that finished in the meantime must not have its race cancelled. The flag is set
    // before the cancel, so code woken by the cancel already sees that the deadline was the cause.
    if (stop.isCancelled())
        co_return;
    *expired = true;
    race->cancel();
}

// Turns the resolver's task into a result that can be waited for with a token. Both arguments are
// held by value because this coroutine can outlast a connect() that gave up waiting.
QCoro::Task<> deliverResolution(QCoro::Task<QStringList> resolution, AsyncResult<QStringList> result)
{
    try {
        result.setValue(co_await resolution);
    } catch (...) {
        result.setValue({}); // an unresolvable host still leaves the host itself to try
    }
}

} // namespace

// The peer name is drawn once per client, so a reconnect registers under the same name.
GFNSignalingClient::GFNSignalingClient(QString signalingUrl, QString sessionId, QString serverIp,
                                       QString resolution, SignalingClientEnvironment environment,
                                       QObject *parent)
    : QObject(parent), m_signalingUrl(std::move(signalingUrl)), m_sessionId(std::move(sessionId)),
      m_serverIp(std::move(serverIp)), m_resolution(std::move(resolution)),
      m_environment(std::move(environment)), m_peerName(newPeerName())
{
    if (!m_environment.resolve)
        m_environment.resolve = resolveSignalingHost;
}

GFNSignalingClient::~GFNSignalingClient() = default;

// Can be called at any time and repeatedly. The loops are cancelled before the connection is
// aborted, so the receive loop takes the failed wait for a wanted end and reports no Disconnected
// event. The member is emptied before abort(), so a send() from then on finds no connection.
void GFNSignalingClient::disconnect()
{
    if (m_heartbeatTask)
        m_heartbeatTask->cancel();
    if (m_receiveTask)
        m_receiveTask->cancel();
    if (auto connection = std::exchange(m_connection, nullptr))
        connection->abort();
}

QCoro::Task<void> GFNSignalingClient::connect(CancellationToken token)
{
    // Ends the loops and the connection of an earlier call, so two sets never run side by side.
    disconnect();
    QPointer<GFNSignalingClient> self = this;

    const auto socketUrl = signalingSocketUrl(m_signalingUrl, m_peerName, m_sessionId);
    if (!socketUrl)
        throw SignalingError(SignalingError::Kind::invalidUrl, m_signalingUrl);
    // Only TLS: in the clear, the session, the ICE credentials and the DTLS fingerprint would be
    // readable and changeable by anyone on the path.
    const QString scheme = socketUrl->scheme().toLower();
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("https"))
        throw SignalingError(SignalingError::Kind::invalidUrl, m_signalingUrl);
    const QString host = socketUrl->host();
    // A copy, because the client and its members may be destroyed during the waits below.
    const SignalingClientEnvironment environment = m_environment;

    // Both the caller's token and the deadline cancel this one source, so every wait below needs a
    // single token; the expired flag tells afterwards which of the two it was.
    auto race = std::make_shared<CancellationSource>();
    CancellationRegistration forward = token.onCancel([race] { race->cancel(); });
    CancellationSource setupDone;
    auto expired = std::make_shared<bool>(false);
    watchSetup(environment.time.sleep, environment.setupTimeout, setupDone.token(), race, expired);
    // Also stops the deadline watcher. If the caller cancelled as well, that counts first and the
    // error stays a cancellation.
    const auto timedOut = [&] {
        setupDone.cancel();
        return *expired && !token.isCancelled();
    };

    // The resolver cannot be interrupted; the set-up deadline and the caller's cancel still end
    // the wait for it.
    AsyncResult<QStringList> resolution;
    deliverResolution(environment.resolve(host), resolution);
    QStringList addresses;
    try {
        addresses = co_await resolution.wait(race->token());
    } catch (const CancellationError &) {
        if (timedOut())
            throw SignalingError(SignalingError::Kind::handshakeFailed,
                                 QStringLiteral("Signaling connection timed out"));
        throw;
    }
    // The wait may have outlived the client, so this test has to come before the next use of a
    // member.
    if (!self) {
        setupDone.cancel();
        throw CancellationError();
    }
    m_resolvedIPs = addresses;
    qCDebug(lcSignaling).noquote() << QStringLiteral("[Signaling] Resolved %1 IPs for '%2': %3")
                                          .arg(addresses.size())
                                          .arg(logging::privateValue(host),
                                               logging::privateValue(addresses.join(QStringLiteral(", "))));
    const QStringList candidates = orderedEndpointCandidates(addresses, host, endpointLimit);

    // All candidates get the same start time, so their slots are measured from the start of the
    // race.
    const double raceStart = environment.raceClock.now();
    SignalingEndpointRace::WaitFunction wait = [clock = environment.raceClock, raceStart](qint64 index,
                                                                                         CancellationToken t) {
        return waitForRaceSlot(clock, raceStart, raceStagger, index, t);
    };
    SignalingEndpointRace::AttemptFunction<ConnectedCandidate> attempt =
        [self, host, url = *socketUrl, total = qint64(candidates.size())](
            QString candidate, qint64 index, CancellationToken t) -> QCoro::Task<ConnectedCandidate> {
        // The client can be destroyed before a candidate's turn comes.
        if (!self)
            throw CancellationError();
        co_return co_await self->connectCandidate(candidate, host, url, index, total, t);
    };
    // The race returns one connection; any surplus one has no owner and must be closed.
    const auto discard = [](ConnectedCandidate surplus) { surplus.connection->abort(); };

    ConnectedCandidate won;
    try {
        won = co_await SignalingEndpointRace::run<ConnectedCandidate>(
            candidates, raceConcurrency, wait, attempt, discard, race->token());
    } catch (const SignalingEndpointRaceError &error) {
        // Attempts ended by the deadline can surface as a race error too, so the timeout is
        // checked before the race's own text is reported.
        if (timedOut())
            throw SignalingError(SignalingError::Kind::handshakeFailed,
                                 QStringLiteral("Signaling connection timed out"));
        throw SignalingError(SignalingError::Kind::handshakeFailed, QString::fromUtf8(error.what()));
    } catch (const CancellationError &) {
        if (timedOut())
            throw SignalingError(SignalingError::Kind::handshakeFailed,
                                 QStringLiteral("Signaling connection timed out"));
        throw;
    }
    setupDone.cancel();
    // The winner is not yet in m_connection, so disconnect() cannot reach it; a late cancel has to
    // abort it here or it would stay open without a user.
    if (token.isCancelled() || !self) {
        won.connection->abort();
        throw CancellationError();
    }

    // The order matters: sending and receiving both need m_connection, and the receive loop runs
    // before the registration that the server may answer. Connected goes out last, so a handler
    // that sends at once does so after the registration.
    m_connection = won.connection;
    m_connectedHost = won.host;
    startReceiveLoop();
    sendPeerInfo();
    startHeartbeat();
    emitEvent(signaling_event::Connected{});
}

QCoro::Task<ConnectedCandidate> GFNSignalingClient::connectCandidate(QString candidate,
                                                                     QString originalHost, QUrl url,
                                                                     qint64 index, qint64 totalCount,
                                                                     CancellationToken token)
{
    token.throwIfCancelled();
    QUrl candidateUrl = url;
    // This URL serves the validity check and the log only; the connection gets the address and the
    // original host separately.
    candidateUrl.setHost(candidate);
    if (!candidateUrl.isValid())
        throw SignalingError(SignalingError::Kind::invalidUrl, m_signalingUrl);
    // The query names the session: it stays out of the log.
    qCDebug(lcSignaling).noquote()
        << QStringLiteral("[Signaling] Trying candidate %1/%2 → %3")
               .arg(index + 1)
               .arg(totalCount)
               .arg(logging::privateValue(candidateUrl.toString(QUrl::RemoveQuery)));

    WebSocketConnectOptions options;
    options.address = candidate;
    options.port = quint16(url.port(443));
    // The socket goes to the candidate address but keeps the original name, since certificates are
    // normally issued for the name and not for a resolved address.
    options.hostName = originalHost;
    // Both parts stay percent-encoded, as a request line must not hold raw blanks: path "/a" and
    // query "b=1" give "/a?b=1".
    options.resource = url.path(QUrl::FullyEncoded).toUtf8() + '?' + url.query(QUrl::FullyEncoded).toUtf8();
    options.subprotocols = {QStringLiteral("x-nv-sessionid.") + m_sessionId};
    const QString origin = m_environment.webClientOrigin.isEmpty()
                               ? QStringLiteral("https://") + originalHost
                               : m_environment.webClientOrigin;
    options.headers = {{"Origin", origin.toUtf8()}, {"User-Agent", NVIDIAAuthAPI::desktopUserAgent().toUtf8()}};
    options.trustedCertificates = m_environment.trustedCertificates;
    options.tcpConnectTimeout = m_environment.tcpConnectTimeout;
    options.openTimeout = m_environment.attemptTimeout;
    options.maximumMessageSize = m_environment.maximumMessageSize;

    auto connection = WebSocketConnection::create(m_environment.time);
    try {
        co_await connection->open(options, token);
    } catch (const CancellationError &) {
        // A cancel is no fault of this address, so it passes on without an error in the log.
        throw;
    } catch (const std::exception &error) {
        qCCritical(lcSignaling).noquote() << QStringLiteral("[Signaling] Connection failed (%1): %2")
                                                 .arg(logging::privateValue(candidate),
                                                      logging::privateValue(QString::fromUtf8(error.what())));
        throw;
    }
    // The cancel can arrive just as open() succeeds; the connection would then reach nobody, so it
    // is closed here.
    if (token.isCancelled()) {
        connection->abort();
        throw CancellationError();
    }
    qCInfo(lcSignaling).noquote() << QStringLiteral("[Signaling] Connected (WebSocket ready) via %1")
                                         .arg(logging::privateValue(candidate));
    co_return ConnectedCandidate{candidate, connection};
}

void GFNSignalingClient::startReceiveLoop()
{
    // A new source for each start, because the old one may already be cancelled. The task returned
    // by the loop is dropped; a QCoro coroutine starts at once and runs on without it.
    m_receiveTask = std::make_unique<CancellationSource>();
    receiveLoop(this, m_receiveTask->token());
}

void GFNSignalingClient::startHeartbeat()
{
    m_heartbeatTask = std::make_unique<CancellationSource>();
    // The sleep function is passed along so that the loop does not read it from a client that may
    // be gone.
    heartbeatLoop(this, m_environment.time.sleep, m_heartbeatTask->token());
}

QCoro::Task<> GFNSignalingClient::receiveLoop(QPointer<GFNSignalingClient> self, CancellationToken token)
{
    while (self && !token.isCancelled()) {
        std::optional<QString> text;
        try {
            text = co_await self->receiveTextMessage(token);
        } catch (const std::exception &error) {
            // A wait that failed because of disconnect() or the client's end is not a lost
            // connection, so no event is sent.
            if (token.isCancelled() || !self)
                co_return;
            const QString reason = QString::fromUtf8(error.what());
            qCCritical(lcSignaling).noquote()
                << QStringLiteral("[Signaling] Receive error: %1").arg(logging::privateValue(reason));
            // The handler may delete the client, so the loop returns without touching it again.
            self->emitEvent(signaling_event::Disconnected{reason});
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        // Empty for binary frames and for text that is not UTF-8; such a message is skipped and
        // the loop goes on.
        if (text)
            self->handleTextMessage(*text);
    }
}

QCoro::Task<> GFNSignalingClient::heartbeatLoop(QPointer<GFNSignalingClient> self, SleepFunction sleep,
                                                CancellationToken token)
{
    // The wait comes first, so the first heartbeat goes out one interval after the start.
    while (!token.isCancelled()) {
        try {
            co_await sleep(heartbeatInterval, token);
        } catch (...) {
            // An interrupted sleep is not an error; the checks below decide.
        }
        if (token.isCancelled() || !self)
            co_return;
        self->send(encodeHeartbeat());
    }
}

QCoro::Task<std::optional<QString>> GFNSignalingClient::receiveTextMessage(CancellationToken token)
{
    const std::shared_ptr<WebSocketConnection> connection = m_connection;
    if (!connection)
        throw SignalingError(SignalingError::Kind::cancelled);
    // The local pointer keeps the connection alive through this wait even if disconnect() empties
    // the member. Nothing after it touches a member, because the client may be gone.
    const WebSocketMessage message = co_await connection->receive(token);
    switch (message.opcode) {
    case websocket::Opcode::text:
        co_return decodeUtf8(message.data);
    case websocket::Opcode::close:
        logServerClose(message.data);
        // Thrown so that a close by the server takes the same path in receiveLoop() as a receive
        // error and ends in a Disconnected event.
        throw SignalingError(SignalingError::Kind::remoteClosed);
    default:
        co_return std::nullopt;
    }
}

void GFNSignalingClient::handleTextMessage(const QString &text)
{
    qCDebug(lcSignaling).noquote() << QStringLiteral("[Signaling] ← %1")
                                          .arg(logging::privateValue(signalingLogText(text)));
    DecodedSignalingMessage message;
    try {
        message = decodeSignalingMessage(text);
    } catch (const SignalingMessageCodecError &) {
        // A message that cannot be decoded is dropped without an acknowledgement, and the
        // connection stays up.
        return;
    }
    // The entry with our own name tells us the id given to this client; an entry with any other id
    // names the remote peer.
    if (message.peerInfo) {
        if (message.peerInfo->name == m_peerName)
            m_localPeerId = message.peerInfo->id;
        else if (message.peerInfo->id != m_localPeerId)
            m_remotePeerId = message.peerInfo->id;
    }
    if (message.acknowledgementId) {
        // Tested after the ids above are updated, so even the first echo of our own registration
        // is recognised and not acknowledged.
        const bool ownEcho = message.peerInfo && message.peerInfo->id == m_localPeerId;
        if (!ownEcho)
            send(encodeAcknowledgement(*message.acknowledgementId));
    }
    // A heartbeat is answered at once and nothing else in the message is looked at, though its
    // acknowledgement has already gone out.
    if (message.heartbeat) {
        send(encodeHeartbeat());
        return;
    }
    // Set before the events below, so an answer sent from within the Offer handler already goes to
    // the sender of the offer.
    if (message.peerFrom && *message.peerFrom != m_localPeerId)
        m_remotePeerId = *message.peerFrom;
    if (!message.payload)
        return;
    if (const auto *offer = std::get_if<SignalingOfferPayload>(&*message.payload)) {
        emitEvent(signaling_event::Offer{offer->sdp, offer->nvstSdp});
    } else if (const auto *ice = std::get_if<SignalingIcePayload>(&*message.payload)) {
        emitEvent(signaling_event::RemoteICE{ice->candidate, ice->sdpMid, ice->sdpMLineIndex});
    } else if (const auto *unknown = std::get_if<SignalingUnknownPayload>(&*message.payload)) {
        emitEvent(signaling_event::Log{QStringLiteral("Unhandled peer message keys: ")
                                       + unknown->keys.join(QStringLiteral(", "))});
    }
}

void GFNSignalingClient::sendPeerInfo()
{
    // Registration, answers and candidates share this counter and raise it before use; heartbeats
    // and acknowledgements leave it alone.
    ++m_ackCounter;
    send(encodeRegistration(m_ackCounter, m_localPeerId, m_peerName, m_resolution));
}

void GFNSignalingClient::sendAnswer(const QString &sdp, const std::optional<QString> &nvstSdp)
{
    ++m_ackCounter;
    QJsonObject payload{{QStringLiteral("type"), QStringLiteral("answer")}, {QStringLiteral("sdp"), sdp}};
    // Without a value the key is left out altogether, not sent as null.
    if (nvstSdp)
        payload.insert(QStringLiteral("nvstSdp"), *nvstSdp);
    sendPeerMessage(payload);
}

void GFNSignalingClient::sendICECandidate(const QString &candidate, const std::optional<QString> &sdpMid,
                                          std::optional<qint64> sdpMLineIndex)
{
    const QStringList fields = candidate.toLower().split(QRegularExpression(QStringLiteral("\\s+")),
                                                         Qt::SkipEmptyParts);
    // Whole fields are compared in lower case, so "TCP" matches but "tcptype" does not. The return
    // comes before the counter is raised, so a dropped candidate uses no number.
    if (fields.contains(QLatin1String("tcp"))) {
        qCDebug(lcSignaling).noquote() << "[Signaling] Dropping local TCP ICE candidate";
        return;
    }
    ++m_ackCounter;
    QJsonObject payload{{QStringLiteral("candidate"), candidate}};
    if (sdpMid)
        payload.insert(QStringLiteral("sdpMid"), *sdpMid);
    if (sdpMLineIndex)
        payload.insert(QStringLiteral("sdpMLineIndex"), *sdpMLineIndex);
    sendPeerMessage(payload);
}

void GFNSignalingClient::sendPeerMessage(const QJsonObject &payload)
{
    try {
        send(encodePeerMessage(payload, m_localPeerId, m_remotePeerId, m_ackCounter));
    } catch (const SignalingMessageCodecError &) {
        // Nothing is sent; the number stays used.
    }
}

void GFNSignalingClient::send(const QByteArray &bytes)
{
    // Without a connection the message is dropped silently, so callers need not check the state
    // first.
    if (!m_connection)
        return;
    // The text is decoded and prepared for the log only when debug output is on.
    if (lcSignaling().isDebugEnabled()) {
        if (const auto text = decodeUtf8(bytes))
            qCDebug(lcSignaling).noquote() << QStringLiteral("[Signaling] → %1")
                                                  .arg(logging::privateValue(signalingLogText(*text)));
    }
    if (!m_connection->sendText(bytes))
        qCCritical(lcSignaling).noquote() << QStringLiteral("[Signaling] Send error: %1")
                                                 .arg(logging::privateValue(QStringLiteral("connection not open")));
}

// Calls the handler directly, so it finishes before the calling method goes on; without a handler
// the event is lost.
void GFNSignalingClient::emitEvent(const SignalingEvent &event)
{
    if (m_onEvent)
        m_onEvent(event);
}

} // namespace veltrana
