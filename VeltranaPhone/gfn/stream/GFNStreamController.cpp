/*
 * Drives a stream attempt from the connect call to an open signaling connection, and routes what
 * signaling reports afterwards. Connect clears the remains of the previous attempt, takes a new
 * generation number, publishes the connecting state and then waits twice, for the microphone
 * permission and for the socket. After each wait it compares generation, client and state, because
 * a disconnect or a newer attempt may have run meanwhile. Signaling events are queued to the main
 * thread and lead to the offer, ICE, failure or reconnect steps. The remaining setters store a
 * value and pass it to the collector, send path, view or input sender.
 */
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/input/SonyPadConditions.h"
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"
#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"

#include <QRandomGenerator>

namespace veltrana {

// The initialisers read m_environment, not the parameter, which has already been moved from. This
// relies on m_environment being declared before the members built from it.
GFNStreamController::GFNStreamController(GFNStreamControllerEnvironment environment, QObject *parent)
    : QObject(parent), m_environment(std::move(environment)), m_colorState(StreamColorState::initial()),
      m_inputSendPath(std::make_shared<InputSendPath>(m_environment.uptime)),
      m_statistics(std::make_unique<StreamStatisticsCollector>(m_environment.time,
                                                               m_environment.statisticsHealthLog.get())),
      m_frameCounter(std::make_shared<StreamVideoFrameCounter>(m_environment.uptime))
{
    // The collector owns the figures; the controller republishes them under the same rule.
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::statsChanged, this,
                     [this] { write(m_stats, m_statistics->stats(), &GFNStreamController::statsChanged); });
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::audioStatsChanged, this,
                     [this] { write(m_audioStats, m_statistics->audioStats(), &GFNStreamController::audioStatsChanged); });
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::pingHistoryChanged, this,
                     &GFNStreamController::pingHistoryChanged);
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::fpsHistoryChanged, this,
                     &GFNStreamController::fpsHistoryChanged);
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::bitrateHistoryChanged, this,
                     &GFNStreamController::bitrateHistoryChanged);
    QObject::connect(m_statistics.get(), &StreamStatisticsCollector::statsTickChanged, this,
                     &GFNStreamController::statsTickChanged);
    // An environment without a detector gets the one for this machine, so the function is set once
    // construction ends.
    if (!m_environment.videoCapabilities) {
        m_environment.videoCapabilities = &LocalVideoCapabilities::detectOnThisMachine;
    }
}

GFNStreamController::~GFNStreamController()
{
    // Callbacks must not reach a controller that is going away, nor waits outlive it.
    for (auto *task : {&m_reconnectTask, &m_iceDisconnectGrace, &m_receiveWatch})
        if (*task)
            (*task)->cancel();
    m_statistics->stop();
    m_statistics->clearInputs();
    // The track was given a plain pointer to the counter, so the counter has to be taken off
    // before its owner releases it.
    if (m_countedTrack)
        m_countedTrack->removeSink(m_frameCounter.get());
    if (m_inputSender)
        m_inputSender->stop();
    if (m_peerConnection) {
        // The observer goes first: closing can raise events, and they would reach an object
        // already being destroyed.
        m_peerConnection->setObserver(nullptr);
        m_peerConnection->close();
    }
    if (m_signaling)
        m_signaling->disconnect();
}

// Prefers the environment's factory, so a caller can supply its own, and falls back to the shared
// one.
rtc::PeerConnectionFactory &GFNStreamController::peerConnectionFactory() const
{
    return m_environment.peerConnectionFactory ? m_environment.peerConnectionFactory() : sharedPeerConnectionFactory();
}

QCoro::Task<void> GFNStreamController::connect(SessionInfo session, StreamSettings settings,
                                               std::optional<bool> accountAllowsHDR,
                                               std::optional<QString> membershipTier,
                                               std::optional<QDateTime> sessionStartedAt,
                                               std::optional<QStringList> supportedControls)
{
    if (m_state.is(StreamState::Case::connecting) || m_state.is(StreamState::Case::streaming)) {
        qCInfo(lcGFNStream).noquote() << QStringLiteral("connect: already %1, ignoring").arg(m_state.caseName());
        co_return;
    }
    // A reconnect still under way would otherwise compete with this attempt for the same members.
    if (m_reconnectTask) {
        m_reconnectTask->cancel();
        m_reconnectTask.reset();
    }
    // What a failed or dropped attempt left behind (peer connection, channels, input sender) must
    // not feed the new connection.
    teardownConnection();
    // Marks this attempt. If attempt 5 is waiting, gets disconnected and attempt 6 starts, attempt
    // 5 wakes up, sees 6 and leaves without touching the new state.
    const std::uint64_t generation = ++m_connectionGeneration;

    // Normalising switches diagnostics and the event log off for a launch; the caller's own
    // switches are what this stream asked for, so they are kept.
    StreamSettings normalized = settings.normalized();
    normalized.diagnosticsEnabled = settings.diagnosticsEnabled;
    normalized.enableRtcEventLog = settings.enableRtcEventLog;

    m_accountAllowsHDR = accountAllowsHDR;
    // Worked out once from the normalised settings, so the log line and the colour state describe
    // the same request.
    const ColorRequest request = colorRequest(normalized);
    logColorRequest(normalized, request);

    qCInfo(lcGFNStream).noquote() << QStringLiteral("connect: starting, serverIp=%1, signalingUrl=%2")
                                         .arg(logging::privateValue(session.serverIp),
                                              logging::privateValue(session.signalingUrl));
    // Set before the first wait, so that a second connect call made during it returns at the check
    // on top.
    setState(StreamState::connecting());
    m_serverStopped = false;

    m_sessionInfo = session;
    m_membershipTier = membershipTier;
    write(m_sessionStartedAt, sessionStartedAt, &GFNStreamController::sessionStartedAtChanged);
    m_gameSupportsDualShock = supportsDualShockController(supportedControls);
    m_settings = normalized;
    if (m_videoView)
        m_videoView->configurePacing(m_settings.adaptiveFramePacing, m_settings.fps);
    startColorState(normalized, request);
    setStatsMode(m_settings.statsMode);
    setDiagnosticsEnabled(m_settings.diagnosticsEnabled);
    write(m_microphoneEnabledForConnection, false, &GFNStreamController::microphoneEnabledForConnectionChanged);
    // Stays false until the permission request has been answered, so a grant from an earlier
    // connection does not carry over.
    m_microphoneAuthorizedForConnection = false;

    m_statistics->resetRecords(session.gpuType.value_or(QString()), zoneLabel(session.zone));
    resetVideoDiagnostics();
    write(m_streamingStartedAt, std::optional<QDateTime>(), &GFNStreamController::streamingStartedAtChanged);
    write(m_sessionCountdown, std::optional<GFNSessionCountdown>(), &GFNStreamController::sessionCountdownChanged);
    write(m_timeWarning, std::optional<StreamTimeWarning>(), &GFNStreamController::timeWarningChanged);
    resetInputSendCounters();

    // The coroutine can outlive the controller; the guarded pointer turns null when that happens.
    QPointer<GFNStreamController> self(this);
    bool granted = false;
    // Without an audio session nobody is asked and the microphone stays unauthorised.
    if (m_environment.audioSession) {
        auto permission = m_environment.audioSession->requestMicrophonePermission(m_settings.micEnabled);
        granted = co_await permission;
    }
    // The null test has to come first, since the remaining conditions read members through the
    // pointer. Touching a member directly is allowed again once this check has passed.
    if (!self || self->m_connectionGeneration != generation || !self->m_sessionInfo
        || self->m_sessionInfo->sessionId != session.sessionId || !self->m_state.is(StreamState::Case::connecting))
        co_return;
    m_microphoneAuthorizedForConnection = granted;

    // This also stores the client in m_signaling, which the check after the next wait relies on to
    // notice a replacement.
    const std::shared_ptr<GFNSignalingClient> client = makeSignalingClient(session);
    qCInfo(lcGFNStream) << "connect: opening signaling WebSocket";
    // The error is kept rather than handled in the catch block, so that the overtaken check runs
    // first and an old attempt's failure cannot overwrite a newer state.
    std::exception_ptr failure;
    try {
        auto opening = client->connect();
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_connectionGeneration != generation || self->m_signaling != client
        || !self->m_state.is(StreamState::Case::connecting)) {
        // The local reference still holds the superseded client, so its socket is closed here even
        // if the controller has let go of it.
        client->disconnect();
        co_return;
    }
    if (!failure) {
        qCInfo(lcGFNStream) << "connect: signaling connected";
        // The state remains connecting: an open socket is not yet a stream, and the offer arrives
        // as an event.
        co_return;
    }
    const QString message = errorDescription(failure);
    qCCritical(lcGFNStream).noquote() << QStringLiteral("connect: signaling FAILED: %1").arg(message);
    setState(StreamState::failed(message));
}

std::shared_ptr<GFNSignalingClient> GFNStreamController::makeSignalingClient(const SessionInfo &session)
{
    // Deletion goes through deleteLater because the last reference may be dropped while the client
    // is still running its own code.
    auto client = std::shared_ptr<GFNSignalingClient>(
        new GFNSignalingClient(session.signalingUrl, session.sessionId, session.serverIp, m_settings.resolution,
                               m_environment.signaling),
        [](GFNSignalingClient *c) { c->deleteLater(); });
    QPointer<GFNStreamController> self(this);
    // The handler is stored inside the client, so a shared pointer captured here would keep the
    // client alive through itself.
    const std::weak_ptr<GFNSignalingClient> weakClient = client;
    // Events are handled after the client's own callback has returned: handling one may
    // disconnect or replace that very client. Queued calls keep their order.
    client->setOnEvent([self, weakClient](const SignalingEvent &event) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(), [self, weakClient, event] {
                const auto from = weakClient.lock();
                if (self && from)
                    self->handleSignalingEvent(from, event);
            },
            Qt::QueuedConnection);
    });
    m_signaling = client;
    return client;
}

void GFNStreamController::handleSignalingEvent(const std::shared_ptr<GFNSignalingClient> &client,
                                               const SignalingEvent &event)
{
    // Events of a replaced client are dropped.
    if (!m_signaling || m_signaling != client)
        return;
    // A reference of its own, since the steps below can reset m_signaling while the client is
    // still in use.
    const std::shared_ptr<GFNSignalingClient> current = m_signaling;
    if (const auto *offer = std::get_if<signaling_event::Offer>(&event)) {
        // Runs on by itself; its outcome shows in the controller's state.
        handleOffer(offer->sdp, offer->nvstSdp, current);
    } else if (const auto *ice = std::get_if<signaling_event::RemoteICE>(&event)) {
        addRemoteCandidate(ice->candidate, ice->sdpMid, ice->sdpMLineIndex);
    } else if (const auto *error = std::get_if<signaling_event::Error>(&event)) {
        setState(StreamState::failed(error->text));
    } else if (const auto *closed = std::get_if<signaling_event::Disconnected>(&event)) {
        current->disconnect();
        // Once setup is complete, a closing socket says nothing about the media path, so the
        // stream state is left alone.
        if (m_signalingComplete) {
            qCInfo(lcGFNStream).noquote()
                << QStringLiteral("[Stream] Signaling closed after setup (expected): %1").arg(closed->reason);
            return;
        }
        const bool settingUp = m_state.is(StreamState::Case::connecting) || m_state.is(StreamState::Case::reconnecting);
        m_signaling.reset();
        // A reconnect needs three things: setup was still under way, the server has not ended the
        // session, and a hook exists to fetch a new one. If one is missing, the close becomes the
        // final state.
        if (!settingUp || m_serverStopped || !m_onReconnectNeeded) {
            setState(StreamState::disconnected(closed->reason));
            return;
        }
        qCInfo(lcGFNStream).noquote()
            << QStringLiteral("signaling closed before setup (%1); reclaiming to a fresh host").arg(closed->reason);
        attemptReconnect();
    }
}

void GFNStreamController::setState(const StreamState &state)
{
    write(m_state, state, &GFNStreamController::stateChanged);
}

void GFNStreamController::markFailed(const QString &message)
{
    setState(StreamState::failed(message));
}

void GFNStreamController::resetInputQueueFigures() { m_statistics->clearInputQueueFigures(); }

void GFNStreamController::setStatsMode(StreamStatsMode mode)
{
    const bool changed = mode != m_statsMode;
    // The collector gets the mode before the signal goes out, so a listener finds both in
    // agreement.
    if (changed) {
        m_statsMode = mode;
        m_statistics->setStatsMode(mode);
        Q_EMIT statsModeChanged();
        resetInputQueueFigures();
    }
    // Runs even for an unchanged mode, then without a reset, so that connect can reapply the
    // current setting.
    updateInputTelemetry(changed);
}

void GFNStreamController::setDiagnosticsEnabled(bool enabled)
{
    if (enabled == m_diagnosticsEnabled)
        return;
    m_diagnosticsEnabled = enabled;
    m_statistics->setDiagnosticsEnabled(enabled);
    Q_EMIT diagnosticsEnabledChanged();
    if (m_videoView)
        m_videoView->setPipelineDiagnosticsEnabled(enabled);
    resetInputQueueFigures();
    updateInputTelemetry(true);
}

void GFNStreamController::updateInputTelemetry(bool reset)
{
    // Either consumer is enough to keep telemetry on: statistics set to off still leave it running
    // while diagnostics are enabled.
    m_inputSendPath->updateTelemetry(m_statsMode != StreamStatsMode::off || m_diagnosticsEnabled, reset);
}

void GFNStreamController::attachVideoView(std::shared_ptr<StreamVideoSurface> view)
{
    m_videoView = std::move(view);
    // A null view detaches, and there is nothing further to set up.
    if (!m_videoView)
        return;
    // A view may arrive after connect has stored its settings, so it is brought up to date here.
    m_videoView->configurePacing(m_settings.adaptiveFramePacing, m_settings.fps);
    m_videoView->setPipelineDiagnosticsEnabled(m_diagnosticsEnabled);
    QPointer<GFNStreamController> self(this);
    m_videoView->setOnDecodedVideoFormatChanged([self](const DecodedVideoFormat &format) {
        // The renderer reports from its own queue; the colour state belongs to the main thread.
        QMetaObject::invokeMethod(
            qApp, [self, format] {
                if (self)
                    self->applyDecodedVideoFormat(format);
            },
            Qt::QueuedConnection);
    });
    m_videoView->setInputHandler(m_inputSender);
    m_videoView->setMenuPressHandler([self] {
        if (!self)
            return;
        ++self->m_menuPressCount;
        Q_EMIT self->menuPressCountChanged();
    });
}

void GFNStreamController::setOnReconnectNeeded(std::function<QCoro::Task<std::optional<SessionInfo>>()> hook)
{
    m_onReconnectNeeded = std::move(hook);
}

void GFNStreamController::setVirtualGamepadState(std::optional<VirtualGamepadState> state)
{
    // Remembered even when no sender exists at the moment.
    m_virtualGamepadState = state;
    if (m_inputSender)
        m_inputSender->setVirtualGamepadState(state);
}

void GFNStreamController::installPeerConnection(std::shared_ptr<rtc::PeerConnection> peerConnection)
{
    // The address is taken before the move below, which leaves the parameter empty.
    m_peerConnectionID = peerConnection.get();
    // Identity and channel are cleared together, so a message from the former control channel no
    // longer matches.
    m_controlChannelID = nullptr;
    m_peerConnection = std::move(peerConnection);
    m_controlChannel.reset();
    m_serverHidMask = 0;
    // Comes last, after the members describe the new connection.
    updateStatisticsInputs();
}

} // namespace veltrana
