/*
 * Turns the peer connection's callbacks into stream state. ICE and connection changes lead to
 * streaming, a grace period, a reconnect or an end state, depending on whether the stream ever ran
 * and whether the server stopped it. Local candidates go out through signaling, while incoming
 * tracks and channels are stored and wired to the statistics, the view and the input path.
 * Callbacks that change state first compare the sender with the stored connection or channel,
 * since an older one may still report. The receive watch also calls the ICE handler with states of
 * its own.
 */
#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

namespace veltrana {

namespace {

QString iceConnectionStateName(rtc::IceConnectionState state)
{
    switch (state) {
    case rtc::IceConnectionState::newState:
        return QStringLiteral("new");
    case rtc::IceConnectionState::checking:
        return QStringLiteral("checking");
    case rtc::IceConnectionState::connected:
        return QStringLiteral("connected");
    case rtc::IceConnectionState::completed:
        return QStringLiteral("completed");
    case rtc::IceConnectionState::failed:
        return QStringLiteral("failed");
    case rtc::IceConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case rtc::IceConnectionState::closed:
        return QStringLiteral("closed");
    }
    // Reached for a value outside the listed ones, so 42 reads "unknown(42)". Leaving out a
    // default case lets the compiler warn when an enumerator is added.
    return QStringLiteral("unknown(%1)").arg(int(state));
}

QString iceGatheringStateName(rtc::IceGatheringState state)
{
    switch (state) {
    case rtc::IceGatheringState::newState:
        return QStringLiteral("new");
    case rtc::IceGatheringState::gathering:
        return QStringLiteral("gathering");
    case rtc::IceGatheringState::complete:
        return QStringLiteral("complete");
    }
    return QStringLiteral("unknown(%1)").arg(int(state));
}

constexpr std::chrono::milliseconds iceDisconnectGracePeriod{3500};

} // namespace

void GFNStreamController::onSignalingState(rtc::PeerConnection &, rtc::SignalingState state)
{
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[Stream] Signaling state → %1").arg(int(state));
}

void GFNStreamController::onIceGatheringState(rtc::PeerConnection &, rtc::IceGatheringState state)
{
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[ICE] Gathering → %1").arg(iceGatheringStateName(state));
}

// Called by the peer connection and also by checkReceiveActivity, which reports disconnected or
// connected from the flow of video frames. Logging precedes the identity check, so states of a
// replaced connection still show in the log but have no effect.
void GFNStreamController::onIceConnectionState(rtc::PeerConnection &peerConnection, rtc::IceConnectionState state)
{
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[ICE] State → %1").arg(iceConnectionStateName(state));
    if (!m_peerConnection || m_peerConnection.get() != &peerConnection)
        return;
    switch (state) {
    case rtc::IceConnectionState::connected:
    case rtc::IceConnectionState::completed:
        handleIceConnected();
        break;
    case rtc::IceConnectionState::failed:
        handleIceFailed();
        break;
    case rtc::IceConnectionState::disconnected:
        handleIceDisconnected();
        break;
    // New, checking and closed need no action.
    default:
        break;
    }
}

void GFNStreamController::onConnectionState(rtc::PeerConnection &peerConnection, rtc::PeerConnectionState state)
{
    // A server that closes its end (DTLS close notice) leaves ICE up for seconds; the connection
    // fails at once, and that ends the stream as a failed ICE connection does.
    if (state != rtc::PeerConnectionState::failed || !m_peerConnection || m_peerConnection.get() != &peerConnection)
        return;
    qCInfo(lcGFNStream) << "[Stream] Peer connection failed";
    handleIceFailed();
}

// May run several times for one connection: for connected, for completed, and when the receive
// watch sees media again. One-time work is therefore guarded by m_streamingStartedAt.
void GFNStreamController::handleIceConnected()
{
    if (m_iceDisconnectGrace) {
        qCInfo(lcGFNStream) << "[ICE] recovered within grace period";
        if (m_environment.healthLog)
            m_environment.healthLog->logEvent(QStringLiteral("ICE recovered without reconnect"));
        cancelIceDisconnectGrace();
    }
    // From here on a lost connection leads to a reconnect instead of a failed state, and the count
    // of attempts starts over.
    m_wasStreaming = true;
    m_reconnectAttempt = 0;
    setState(StreamState::streaming());
    if (!m_streamingStartedAt) {
        startHealthLogSession();
        const QDateTime now = m_environment.time.now();
        write(m_streamingStartedAt, std::optional<QDateTime>(now), &GFNStreamController::streamingStartedAtChanged);
        // An existing session start is kept, so it can be older than the streaming start just
        // written.
        write(m_sessionStartedAt, std::optional<QDateTime>(m_sessionStartedAt.value_or(now)),
              &GFNStreamController::sessionStartedAtChanged);
        std::optional<GFNSessionCountdown> countdown;
        // The limit counts from the session's start, not from this connection. A session begun at
        // 12:00 with a limit of 3600 seconds ends at 13:00, even if streaming started at 12:20.
        // Without a limit the empty value clears an earlier countdown.
        if (const auto limit = sessionLengthLimit(m_membershipTier))
            countdown = GFNSessionCountdown{m_sessionStartedAt->addSecs(*limit)};
        write(m_sessionCountdown, countdown, &GFNStreamController::sessionCountdownChanged);
    }
    startStatsTimer();
    startReceiveWatch();
}

// Ends the attempt for a failed ICE or peer connection. The pending grace period is cancelled
// first, as it would otherwise expire later and ask for a second reconnect.
void GFNStreamController::handleIceFailed()
{
    cancelIceDisconnectGrace();
    stopReceiveWatch();
    stopStats();
    // A stop by the server outranks everything else: a reconnect to a session it has ended is not
    // tried.
    if (m_serverStopped)
        setState(StreamState::sessionEnded());
    else if (m_wasStreaming)
        attemptReconnect();
    else
        setState(StreamState::failed(QStringLiteral("ICE connection failed")));
}

// A disconnect can heal by itself, so a stream that has run gets a grace period. The receive watch
// and the statistics keep running meanwhile, and the watch can report the recovery that ends the
// wait.
void GFNStreamController::handleIceDisconnected()
{
    if (!m_serverStopped && m_wasStreaming) {
        startIceDisconnectGrace(iceDisconnectGracePeriod);
        return;
    }
    stopStats();
    if (m_serverStopped)
        setState(StreamState::sessionEnded());
    else
        setState(StreamState::disconnected(QStringLiteral("ICE disconnected")));
}

void GFNStreamController::cancelIceDisconnectGrace()
{
    if (m_iceDisconnectGrace) {
        // Cancelled before it is released: the waiting coroutine holds a token and learns of it
        // through that. The empty pointer then allows a new grace period.
        m_iceDisconnectGrace->cancel();
        m_iceDisconnectGrace.reset();
    }
}

void GFNStreamController::startIceDisconnectGrace(std::chrono::milliseconds duration)
{
    // A repeated disconnect does not extend the wait. A second report after 2 seconds still leaves
    // 1.5 until the reconnect.
    if (m_iceDisconnectGrace)
        return;
    qCInfo(lcGFNStream).noquote() << QStringLiteral("[ICE] disconnected; waiting %1 seconds for recovery before reconnecting")
                                         .arg(double(duration.count()) / 1000.0);
    if (m_environment.healthLog)
        m_environment.healthLog->logEvent(QStringLiteral("ICE disconnected; grace period started"));
    m_iceDisconnectGrace = std::make_unique<CancellationSource>();
    const CancellationToken token = m_iceDisconnectGrace->token();
    // All that is needed is passed as parameters, which live in the coroutine's frame; captures
    // would die with the temporary lambda. The QPointer notices a destroyed controller, the
    // generation a connection replaced during the sleep.
    [](QPointer<GFNStreamController> self, std::chrono::milliseconds wait, CancellationToken cancel,
       std::uint64_t generation, SleepFunction sleep) -> QCoro::Task<void> {
        try {
            auto sleeping = sleep(wait, cancel);
            co_await sleeping;
        } catch (const std::exception &) {
            // Interrupted: the checks below decide.
        }
        // Self is tested before its member is read. A sleep that threw without being cancelled
        // passes these checks and leads on to the reconnect.
        if (!self || cancel.isCancelled() || self->m_connectionGeneration != generation)
            co_return;
        // Releases the finished grace period before reconnecting, so a later disconnect can start
        // one. The token is a separate object and outlives the source.
        self->m_iceDisconnectGrace.reset();
        qCInfo(lcGFNStream) << "[ICE] still disconnected after grace period; reconnecting";
        if (self->m_environment.healthLog)
            self->m_environment.healthLog->logEvent(QStringLiteral("ICE did not recover; reconnecting"));
        self->stopStats();
        // Checked again, as the server may have stopped the session during the wait.
        if (self->m_serverStopped)
            self->setState(StreamState::sessionEnded());
        else
            self->attemptReconnect();
    }(this, duration, token, m_connectionGeneration, m_environment.time.sleep);
}

// Passes a local candidate to the server. One from a replaced connection, or one that comes after
// signaling is gone, is dropped; a missing mid stays missing.
void GFNStreamController::onIceCandidate(rtc::PeerConnection &peerConnection, const rtc::IceCandidate &candidate)
{
    if (!m_peerConnection || m_peerConnection.get() != &peerConnection || !m_signaling)
        return;
    std::optional<QString> mid;
    if (candidate.sdpMid)
        mid = QString::fromStdString(*candidate.sdpMid);
    m_signaling->sendICECandidate(QString::fromStdString(candidate.sdp), mid, candidate.sdpMLineIndex);
}

void GFNStreamController::onDataChannel(rtc::PeerConnection &peerConnection, std::shared_ptr<rtc::DataChannel> channel)
{
    const QString label = QString::fromStdString(channel->label());
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[DataChannel] Server opened channel: label=%1").arg(label);
    // The client opens its other channels itself, so this is the one label taken over from the
    // server. Any other channel is neither stored nor observed here.
    if (label != QLatin1String("control_channel"))
        return;
    if (!m_peerConnectionID || m_peerConnectionID != &peerConnection)
        return;
    m_controlChannelID = channel.get();
    // The observer has to be set before the move below, which leaves the local pointer empty.
    channel->setObserver(this);
    m_controlChannel = std::move(channel);
}

void GFNStreamController::onTrack(rtc::PeerConnection &peerConnection, const rtc::RtpReceiver &receiver)
{
    const QString kind = !receiver.track ? QStringLiteral("nil")
        : receiver.track->kind() == rtc::MediaKind::video ? QStringLiteral("video")
                                                          : QStringLiteral("audio");
    qCDebug(lcGFNStream).noquote() << QStringLiteral("[Stream] Received RTP receiver: kind=%1").arg(kind);
    // The cast gives null for a missing track as well as for audio, so both end here after being
    // logged.
    auto video = std::dynamic_pointer_cast<rtc::RemoteVideoTrack>(receiver.track);
    if (!video)
        return;
    qCInfo(lcGFNStream) << "[Stream] Got video track";
    if (!m_peerConnection || m_peerConnection.get() != &peerConnection)
        return;
    m_videoReceiver = receiver;
    // The signal is sent for a different track only; the same track reported again does not
    // disturb listeners.
    if (m_videoTrack != video) {
        m_videoTrack = video;
        Q_EMIT videoTrackChanged();
    }
    // The frame counter sits on one track at a time. It is taken off the old track and reset
    // before it joins the new one, so counts do not mix and the receive watch does not judge the
    // new track by old frames.
    if (m_countedTrack != video) {
        if (m_countedTrack)
            m_countedTrack->removeSink(m_frameCounter.get());
        m_frameCounter->reset();
        m_countedTrack = video;
        m_countedTrack->addSink(m_frameCounter.get());
    }
    updateStatisticsInputs();
    if (m_videoView)
        m_videoView->setVideoTrack(m_videoTrack);
}

// Callbacks deliver a bare reference; this finds the owning pointer by address. A channel the
// controller no longer holds gives null, which is passed on to the input send path as it is.
std::shared_ptr<rtc::DataChannel> GFNStreamController::channelOf(const rtc::DataChannel &channel) const
{
    for (const auto *known : {&m_inputDataChannel, &m_statsChannel, &m_controlChannel, &m_partiallyReliableDataChannel})
        if (*known && known->get() == &channel)
            return *known;
    return nullptr;
}

void GFNStreamController::onStateChange(rtc::DataChannel &channel)
{
    const QString label = QString::fromStdString(channel.label());
    qCDebug(lcGFNStream).noquote()
        << QStringLiteral("[DataChannel] State → %1 label=%2").arg(int(channel.readyState())).arg(label);
    // Selected by label, so a replaced input channel gets here too; channelOf then yields null for
    // it.
    if (label == QLatin1String("input_channel_v1"))
        m_inputSendPath->channelStateChanged(channelOf(channel), InputSendPath::channelStateName(channel.readyState()));
}

void GFNStreamController::onBufferedAmountChange(rtc::DataChannel &channel, std::uint64_t amount)
{
    // The partially reliable channel has another label, so its buffer level would not be reported
    // to the send path here.
    if (channel.label() == "input_channel_v1")
        m_inputSendPath->bufferedAmountChanged(channelOf(channel), amount);
}

} // namespace veltrana
