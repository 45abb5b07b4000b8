#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/stream/GFNStreamController.h"
#include "VeltranaPhone/gfn/stream/StreamLogLabels.h"
#include "VeltranaPhone/gfn/stream/StreamOfferText.h"
#include "VeltranaPhone/model/RawValueEnum.h"

namespace veltrana {

namespace {

constexpr int maximumReconnectAttempts = 3;

std::chrono::milliseconds reconnectWait(int attempt)
{
    static constexpr std::chrono::milliseconds waits[] = {std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                          std::chrono::milliseconds(2000)};
    return waits[std::clamp(attempt, 1, maximumReconnectAttempts) - 1];
}

} // namespace

void GFNStreamController::teardownConnection()
{
    if (m_inputSender)
        m_inputSender->stop();
    // Every send already queued finishes before the channel goes.
    m_inputSendPath->runOnSendQueue([] {});
    if (m_videoView)
        m_videoView->setInputHandler({});
    if (m_signaling) {
        m_signaling->disconnect();
        m_signaling.reset();
    }
    stopReceiveWatch();
    if (m_countedTrack) {
        m_countedTrack->removeSink(m_frameCounter.get());
        m_countedTrack.reset();
    }
    m_frameCounter->reset();
    const auto old = m_peerConnection;
    installPeerConnection(nullptr);
    if (old)
        old->close();
    m_inputDataChannel.reset();
    m_partiallyReliableDataChannel.reset();
    m_statsChannel.reset();
    resetInputSendState(false);
    m_inputSender.reset();
    if (m_videoTrack) {
        m_videoTrack.reset();
        Q_EMIT videoTrackChanged();
    }
    m_videoReceiver.reset();
    m_micAudioTrack.reset();
    write(m_microphoneEnabledForConnection, false, &GFNStreamController::microphoneEnabledForConnectionChanged);
    m_signalingComplete = false;
    m_inputReady = false;
}

void GFNStreamController::disconnect()
{
    if (m_reconnectTask) {
        m_reconnectTask->cancel();
        m_reconnectTask.reset();
    }
    cancelIceDisconnectGrace();
    if (m_environment.healthLog)
        m_environment.healthLog->stop();
    ++m_connectionGeneration;
    m_onReconnectNeeded = nullptr;
    stopRtcEventLog();
    stopStats();
    m_wasStreaming = false;
    m_reconnectAttempt = 0;
    m_serverStopped = false;
    cancelControllerTextEntry();
    if (m_videoView)
        m_videoView->setVideoTrack(nullptr);
    teardownConnection();
    resetInputSendState(true);
    m_microphoneAuthorizedForConnection = false;

    m_statistics->clearHistories();
    write(m_streamingStartedAt, std::optional<QDateTime>(), &GFNStreamController::streamingStartedAtChanged);
    write(m_sessionStartedAt, std::optional<QDateTime>(), &GFNStreamController::sessionStartedAtChanged);
    write(m_sessionCountdown, std::optional<GFNSessionCountdown>(), &GFNStreamController::sessionCountdownChanged);
    m_membershipTier.reset();
    m_gameSupportsDualShock = false;

    if (m_videoView) {
        m_videoView->setInputHandler({});
        m_videoView->setMenuPressHandler(nullptr);
        m_videoView->setOnDecodedVideoFormatChanged(nullptr);
        m_videoView.reset();
    }
    m_remoteMode = RemoteInputMode::gamepad;
    write(m_menuPressCount, 0, &GFNStreamController::menuPressCountChanged);
    write(m_textEntryRequestCount, 0, &GFNStreamController::textEntryRequestCountChanged);
    write(m_timeWarning, std::optional<StreamTimeWarning>(), &GFNStreamController::timeWarningChanged);
    write(m_colorState, StreamColorState(ColorModePreference::automatic, StreamColorMode::sdr8, HDRSupport::unknown),
          &GFNStreamController::colorStateChanged);
    resetVideoDiagnostics();
    setOverlayInputPaused(false);
    setTextEntry(ControllerTextEntryReplayLifecycle{});
    m_pendingTextEntry.reset();
    setState(StreamState::idle());
}

void GFNStreamController::startHealthLogSession()
{
    if (!m_environment.healthLog)
        return;
    const ColorRequest request = colorRequest(m_settings);
    const QStringList context{
        QStringLiteral("requested %1 at %2 fps, max %3 Mbps")
            .arg(m_settings.resolution)
            .arg(m_settings.fps)
            .arg(m_settings.maxBitrateKbps / 1000),
        QStringLiteral("codec %1 (resolved %2), color %3, bit depth %4, chroma %5")
            .arg(codecLabel(m_settings.codec), codecLabel(m_settings.codec, true), rawValue(m_settings.colorPreference))
            .arg(request.configuration.bitDepth)
            .arg(m_settings.requestsYUV444() ? QStringLiteral("4:4:4") : QStringLiteral("4:2:0")),
        QStringLiteral("bitrate floor 15%, start 50%, frame rate control on"),
        QStringLiteral("zone ") + zoneLabel(m_sessionInfo ? m_sessionInfo->zone : QString()),
    };
    m_environment.healthLog->start(context, m_settings.fps);
}

void GFNStreamController::attemptReconnect()
{
    if (m_reconnectTask) {
        m_reconnectTask->cancel();
        m_reconnectTask.reset();
    }
    cancelIceDisconnectGrace();
    const int attempt = ++m_reconnectAttempt;
    qCInfo(lcGFNStream).noquote()
        << QStringLiteral("attemptReconnect: attempt %1/%2").arg(attempt).arg(maximumReconnectAttempts);
    if (m_environment.healthLog)
        m_environment.healthLog->logEvent(
            QStringLiteral("reconnect attempt %1 of %2").arg(attempt).arg(maximumReconnectAttempts));
    cancelControllerTextEntry();
    if (attempt > maximumReconnectAttempts || !m_onReconnectNeeded) {
        qCInfo(lcGFNStream) << "attemptReconnect: giving up, showing sessionEnded";
        setState(StreamState::sessionEnded());
        return;
    }
    setState(StreamState::reconnecting(attempt));
    teardownConnection();

    m_reconnectTask = std::make_unique<CancellationSource>();
    [](QPointer<GFNStreamController> self, CancellationToken cancel, std::uint64_t generation, int n,
       std::chrono::milliseconds wait, SleepFunction sleep) -> QCoro::Task<void> {
        try {
            auto sleeping = sleep(wait, cancel);
            co_await sleeping;
        } catch (const std::exception &) {
            // Interrupted: the checks below decide.
        }
        const auto stillCurrent = [&] {
            return self && !cancel.isCancelled() && self->m_connectionGeneration == generation
                && self->m_state == StreamState::reconnecting(n);
        };
        if (!stillCurrent() || !self->m_onReconnectNeeded)
            co_return;
        auto reclaiming = self->m_onReconnectNeeded();
        const std::optional<SessionInfo> session = co_await reclaiming;
        if (!stillCurrent())
            co_return;
        if (!session) {
            qCInfo(lcGFNStream).noquote() << QStringLiteral("attemptReconnect: reclaim failed on attempt %1").arg(n);
            self->m_reconnectTask.reset();
            if (n < maximumReconnectAttempts)
                self->attemptReconnect();
            else
                self->setState(StreamState::sessionEnded());
            co_return;
        }
        qCInfo(lcGFNStream) << "attemptReconnect: reclaimed session, reconnecting WebRTC";
        self->m_sessionInfo = session;
        const std::shared_ptr<GFNSignalingClient> client = self->makeSignalingClient(*session);
        QString failure;
        bool failed = false;
        try {
            auto opening = client->connect(cancel);
            co_await opening;
        } catch (const std::exception &error) {
            failed = true;
            failure = QString::fromUtf8(error.what());
        }
        if (!stillCurrent()) {
            client->disconnect();
            co_return;
        }
        self->m_reconnectTask.reset();
        if (!failed)
            co_return;
        qCCritical(lcGFNStream).noquote() << QStringLiteral("attemptReconnect: signaling failed: %1").arg(failure);
        if (n < maximumReconnectAttempts)
            self->attemptReconnect();
        else
            self->setState(StreamState::sessionEnded());
    }(this, m_reconnectTask->token(), m_connectionGeneration, attempt, reconnectWait(attempt), m_environment.time.sleep);
}

} // namespace veltrana
