/*
 * Declares the object that ties signaling, peer connection, data channels, input and statistics of
 * a stream together and publishes their state as Qt properties. Connect starts an attempt,
 * signaling events lead to the offer, and WebRTC callbacks then report on the connection and its
 * channels. Asynchronous steps share one generation number and a few identity pointers, by which
 * they recognise that they belong to a replaced attempt. Published fields mostly go through one
 * helper that stores first and signals on a real change. Figures come from the collector, partly
 * copied and partly read through on demand.
 */
#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"
#include "VeltranaPhone/gfn/session/SessionInfo.h"
#include "VeltranaPhone/gfn/stream/GFNStreamControllerEnvironment.h"
#include "VeltranaPhone/gfn/stream/InputSendPath.h"
#include "VeltranaPhone/gfn/stream/SignalingClient.h"
#include "VeltranaPhone/gfn/stream/StreamState.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsCollector.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsSampleHistory.h"
#include "VeltranaPhone/gfn/stream/StreamVideoFrameCounter.h"
#include "VeltranaPhone/gfn/stream/StreamTextEntry.h"
#include "VeltranaPhone/gfn/stream/StreamVideoSurface.h"
#include "VeltranaPhone/media/StreamStatistics.h"
#include "VeltranaPhone/model/RequestedColorConfiguration.h"
#include "VeltranaPhone/model/SessionLengthLimit.h"
#include "VeltranaPhone/model/StreamColorState.h"
#include "VeltranaPhone/model/StreamSettings.h"
#include "VeltranaPhone/model/StreamTimeWarning.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace veltrana {

// One GFN stream on this machine, from a ready server session to its end: the signaling
// connection, the peer connection with its data channels, the input sender and its send path,
// and the state and figures the stream screen shows. Main thread only; it is the observer of its
// peer connection and data channels, whose events the WebRTC layer delivers on this thread. The
// owner calls `disconnect` before letting it go.
class GFNStreamController : public QObject,
                            public rtc::PeerConnectionObserver,
                            public rtc::DataChannelObserver
{
    Q_OBJECT
    Q_PROPERTY(veltrana::StreamState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(veltrana::StreamStats stats READ stats NOTIFY statsChanged)
    Q_PROPERTY(veltrana::AudioStats audioStats READ audioStats NOTIFY audioStatsChanged)
    Q_PROPERTY(veltrana::StreamStatsMode statsMode READ statsMode WRITE setStatsMode NOTIFY statsModeChanged)
    Q_PROPERTY(bool diagnosticsEnabled READ diagnosticsEnabled WRITE setDiagnosticsEnabled NOTIFY diagnosticsEnabledChanged)
    Q_PROPERTY(bool microphoneEnabledForConnection READ microphoneEnabledForConnection NOTIFY microphoneEnabledForConnectionChanged)
    Q_PROPERTY(QDateTime streamingStartedAt READ streamingStartedAtValue NOTIFY streamingStartedAtChanged)
    Q_PROPERTY(veltrana::StreamColorState colorState READ colorState NOTIFY colorStateChanged)
    Q_PROPERTY(int menuPressCount READ menuPressCount NOTIFY menuPressCountChanged)
    Q_PROPERTY(int textEntryRequestCount READ textEntryRequestCount NOTIFY textEntryRequestCountChanged)
    Q_PROPERTY(bool overlayInputPaused READ overlayInputPaused WRITE setOverlayInputPaused NOTIFY overlayInputPausedChanged)
    Q_PROPERTY(QList<double> pingHistory READ pingHistory NOTIFY pingHistoryChanged)
    Q_PROPERTY(QList<double> fpsHistory READ fpsHistory NOTIFY fpsHistoryChanged)
    Q_PROPERTY(QList<double> bitrateHistory READ bitrateHistory NOTIFY bitrateHistoryChanged)
    Q_PROPERTY(int statsTick READ statsTick NOTIFY statsTickChanged)
    Q_PROPERTY(veltrana::VideoPipelineSnapshot videoDiagnostics READ videoDiagnostics NOTIFY videoDiagnosticsChanged)

public:
    static constexpr std::size_t historyCapacity = 30;
    // 15 × 1,048,576 bytes, that is 15 MiB, used as the default limit of startRtcEventLog.
    static constexpr std::int64_t rtcEventLogMaximumBytes = 15'728'640;

    explicit GFNStreamController(GFNStreamControllerEnvironment environment = {}, QObject *parent = nullptr);
    ~GFNStreamController() override;

    // ---- State, properties and connect ----------------------------------------------------
    // Returns once signaling has opened or failed (the outcome shows in `state`), at once while
    // already connecting or streaming, and quietly when a disconnect or another connect overtook it.
    QCoro::Task<void> connect(SessionInfo session, StreamSettings settings, std::optional<bool> accountAllowsHDR,
                              std::optional<QString> membershipTier, std::optional<QDateTime> sessionStartedAt,
                              std::optional<QStringList> supportedControls);
    // Tears down what connect built and returns to idle; results of work still under way are dropped.
    void disconnect();
    // Only records the text; tearing down is the caller's choice.
    void markFailed(const QString &message);
    // Accepts a state as given, without checking the transition and without starting or stopping
    // anything. Setting an equal state sends no signal.
    void setState(const StreamState &state);
    // Repeating the current mode sends no signal but still refreshes the telemetry switch of the
    // send path.
    void setStatsMode(StreamStatsMode mode);
    // Repeating the current value returns at once. A real change reaches the collector, the
    // attached view and the input telemetry, whose figures start afresh.
    void setDiagnosticsEnabled(bool enabled);
    // Null detaches the view. A view attached late receives the pacing, diagnostics switch and
    // input sender that are current at that moment.
    void attachVideoView(std::shared_ptr<StreamVideoSurface> view);
    // The hook supplies a new session for a reconnect, or none. While it is empty, a signaling
    // close during setup ends in the disconnected state.
    void setOnReconnectNeeded(std::function<QCoro::Task<std::optional<SessionInfo>>()> hook);
    // The value is stored whether or not an input sender exists, and passed on at once if one
    // does.
    void setVirtualGamepadState(std::optional<VirtualGamepadState> state);

    // The accessors that return references refer to the live members; copy the value before a call
    // or a wait that may rewrite it.
    [[nodiscard]] const StreamState &state() const { return m_state; }
    [[nodiscard]] const StreamStats &stats() const { return m_stats; }
    [[nodiscard]] const AudioStats &audioStats() const { return m_audioStats; }
    [[nodiscard]] StreamStatsMode statsMode() const { return m_statsMode; }
    [[nodiscard]] bool diagnosticsEnabled() const { return m_diagnosticsEnabled; }
    [[nodiscard]] bool microphoneEnabledForConnection() const { return m_microphoneEnabledForConnection; }
    // This is the answer to the permission request, while microphoneEnabledForConnection is a
    // separate published flag that connect resets to false.
    [[nodiscard]] bool microphoneAuthorizedForConnection() const { return m_microphoneAuthorizedForConnection; }
    [[nodiscard]] const std::optional<QDateTime> &streamingStartedAt() const { return m_streamingStartedAt; }
    // The property type has no empty state of its own, so "not streaming yet" reads as an invalid
    // QDateTime here.
    [[nodiscard]] QDateTime streamingStartedAtValue() const { return m_streamingStartedAt.value_or(QDateTime()); }
    [[nodiscard]] const std::optional<QDateTime> &sessionStartedAt() const { return m_sessionStartedAt; }
    [[nodiscard]] const std::optional<GFNSessionCountdown> &sessionCountdown() const { return m_sessionCountdown; }
    [[nodiscard]] const StreamColorState &colorState() const { return m_colorState; }
    [[nodiscard]] const std::optional<StreamTimeWarning> &timeWarning() const { return m_timeWarning; }
    [[nodiscard]] int menuPressCount() const { return m_menuPressCount; }
    [[nodiscard]] int textEntryRequestCount() const { return m_textEntryRequestCount; }
    // This and the channel, track and sender accessors below may return null, depending on how far
    // the connection has come.
    [[nodiscard]] const std::shared_ptr<rtc::PeerConnection> &peerConnection() const { return m_peerConnection; }
    [[nodiscard]] const std::shared_ptr<rtc::DataChannel> &inputDataChannel() const { return m_inputDataChannel; }
    [[nodiscard]] const std::shared_ptr<rtc::DataChannel> &partiallyReliableDataChannel() const { return m_partiallyReliableDataChannel; }
    [[nodiscard]] const std::shared_ptr<rtc::DataChannel> &statsChannel() const { return m_statsChannel; }
    [[nodiscard]] const std::shared_ptr<rtc::DataChannel> &controlChannel() const { return m_controlChannel; }
    [[nodiscard]] const std::shared_ptr<rtc::RemoteVideoTrack> &videoTrack() const { return m_videoTrack; }
    [[nodiscard]] const std::shared_ptr<GFNSignalingClient> &signaling() const { return m_signaling; }
    [[nodiscard]] const std::shared_ptr<InputSender> &inputSender() const { return m_inputSender; }
    [[nodiscard]] RemoteInputMode remoteMode() const { return m_remoteMode; }
    [[nodiscard]] int protocolVersion() const { return m_protocolVersion; }
    [[nodiscard]] int partialReliableThresholdMs() const { return m_partialReliableThresholdMs; }
    [[nodiscard]] bool gameSupportsDualShock() const { return m_gameSupportsDualShock; }
    [[nodiscard]] std::uint32_t serverHidMask() const { return m_serverHidMask; }
    [[nodiscard]] const std::optional<SessionInfo> &sessionInfo() const { return m_sessionInfo; }
    [[nodiscard]] const std::optional<QString> &membershipTier() const { return m_membershipTier; }
    [[nodiscard]] const StreamSettings &settings() const { return m_settings; }
    [[nodiscard]] std::optional<bool> accountAllowsHDR() const { return m_accountAllowsHDR; }
    // Take a copy before a wait and compare it afterwards: a different number means that another
    // attempt has begun.
    [[nodiscard]] std::uint64_t connectionGeneration() const { return m_connectionGeneration; }
    [[nodiscard]] bool signalingComplete() const { return m_signalingComplete; }
    [[nodiscard]] bool inputReady() const { return m_inputReady; }
    [[nodiscard]] bool wasStreaming() const { return m_wasStreaming; }
    [[nodiscard]] bool serverStopped() const { return m_serverStopped; }
    [[nodiscard]] int reconnectAttempt() const { return m_reconnectAttempt; }
    // The existence of the cancellation source is the flag, so ending the grace period means
    // resetting the pointer, not just cancelling it.
    [[nodiscard]] bool iceDisconnectGraceActive() const { return m_iceDisconnectGrace != nullptr; }
    [[nodiscard]] const std::shared_ptr<rtc::LocalAudioTrack> &micAudioTrack() const { return m_micAudioTrack; }
    [[nodiscard]] const std::optional<QString> &rtcEventLogURL() const { return m_rtcEventLogURL; }
    [[nodiscard]] InputSendPath &inputSendPath() const { return *m_inputSendPath; }
    [[nodiscard]] const std::optional<VirtualGamepadState> &virtualGamepadState() const { return m_virtualGamepadState; }

    // ---- Statistics ----------------------------------------------------------------------------
    [[nodiscard]] QList<double> pingHistory() const { return m_statistics->pingHistory(); }
    // Histories and tick are read straight from the collector with no copy here, which is why
    // their signals are relayed directly. The stats and audioStats figures are copied instead and
    // compared before they are announced.
    [[nodiscard]] QList<double> fpsHistory() const { return m_statistics->fpsHistory(); }
    [[nodiscard]] QList<double> bitrateHistory() const { return m_statistics->bitrateHistory(); }
    [[nodiscard]] int statsTick() const { return m_statistics->statsTick(); }
    [[nodiscard]] bool statsRunning() const { return m_statistics->isRunning(); }
    // The video pipeline's figures, refreshed on each statistics tick while diagnostics are on.
    [[nodiscard]] const VideoPipelineSnapshot &videoDiagnostics() const { return m_videoDiagnostics; }
    // Video silent this long while streaming counts as an ICE disconnection: the WebRTC layer
    // here keeps reporting "connected" over a path that carries nothing.
    static constexpr std::chrono::milliseconds receiveSilenceLimit{2500};
    // Five intervals fit into the silence limit (2500 / 500). Raising this value makes silence
    // show later, as it can begin to count just after a check.
    static constexpr std::chrono::milliseconds receiveWatchInterval{500};
    [[nodiscard]] bool receiveWatchActive() const { return m_receiveWatch != nullptr; }
    // Hands out the collector for direct use. Change the mode or diagnostics through the
    // controller's setters, since a change made on the collector leaves the controller's own
    // copies behind.
    [[nodiscard]] StreamStatisticsCollector &statistics() const { return *m_statistics; }
    // One statistics tick now, as the timer would run it.
    void collectStats() { m_statistics->collectStats(); }

    // ---- RTC event log -------------------------------------------------------------------------
    // Starts the current peer connection's event log (stopping an earlier one); its path, or none.
    std::optional<QString> startRtcEventLog(std::int64_t maxBytes = rtcEventLogMaximumBytes);
    void stopRtcEventLog();

    // ---- Decoded video format and colour state ----------------------------------------------
    void applyDecodedVideoFormat(const DecodedVideoFormat &format);
    void applyNegotiatedHdrMode(int hdrMode);
    [[nodiscard]] std::optional<ColorFallbackReason> colorFallbackReason(const DecodedVideoFormat &format) const;

    // ---- Offer and ICE -----------------------------------------------------------------------
    QCoro::Task<void> handleOffer(QString sdp, std::optional<QString> nvstSdp,
                                  std::shared_ptr<GFNSignalingClient> signalingClient);
    // The offer is handled by a coroutine that the event handler does not wait for, so a candidate
    // can arrive here while that offer is still being worked on.
    void addRemoteCandidate(const QString &candidate, const std::optional<QString> &sdpMid,
                            std::optional<qint64> sdpMLineIndex);
    [[nodiscard]] bool isCurrentConnection(const rtc::PeerConnection *peerConnection,
                                           const GFNSignalingClient *signalingClient) const;

    // ---- Text entry and input pause ----------------------------------------------------------
    void beginControllerTextEntry();
    void updateInputPause();
    void cancelControllerTextEntry();
    // The completion runs exactly once on the main thread for every submission; one made while
    // another is replaying is not taken and completes at once with sendFailed.
    void submitControllerTextEntry(QString text, ControllerTextEntryCompletion completion);
    void setOverlayInputPaused(bool paused);
    // For the screen's keyboard text queue: the sender's replay end, as "the text was sent".
    [[nodiscard]] static InputSender::KeyboardReplayCompletion completionOnMainThread(std::function<void(bool)> sent);
    [[nodiscard]] bool overlayInputPaused() const { return m_overlayInputPaused; }
    [[nodiscard]] const ControllerTextEntryReplayLifecycle &controllerTextEntryReplayLifecycle() const { return m_textEntry; }
    [[nodiscard]] bool hasPendingControllerTextEntryReplay() const { return m_pendingTextEntry.has_value(); }

    // ---- Peer-connection and data-channel events (the WebRTC layer calls these) -------------
    void onSignalingState(rtc::PeerConnection &, rtc::SignalingState) override;
    // An event names its connection by reference; its address can be compared with
    // m_peerConnectionID to recognise one that has been replaced.
    void onIceConnectionState(rtc::PeerConnection &, rtc::IceConnectionState) override;
    void onConnectionState(rtc::PeerConnection &, rtc::PeerConnectionState) override;
    void onIceGatheringState(rtc::PeerConnection &, rtc::IceGatheringState) override;
    void onIceCandidate(rtc::PeerConnection &, const rtc::IceCandidate &) override;
    void onDataChannel(rtc::PeerConnection &, std::shared_ptr<rtc::DataChannel>) override;
    void onTrack(rtc::PeerConnection &, const rtc::RtpReceiver &) override;
    void onStateChange(rtc::DataChannel &) override;
    void onMessage(rtc::DataChannel &, const std::vector<std::uint8_t> &, bool) override;
    void onBufferedAmountChange(rtc::DataChannel &, std::uint64_t) override;

    // Shared steps of the connection's parts.
    void installPeerConnection(std::shared_ptr<rtc::PeerConnection> peerConnection);
    void resetInputSendState(bool disableLatencySampling) { m_inputSendPath->resetState(disableLatencySampling); }
    // Connect calls this after the teardown, so the counts of a new attempt do not include the
    // previous one.
    void resetInputSendCounters() { m_inputSendPath->resetCounters(); }
    // Replaces m_signaling with the new client as well. Events still queued from the former client
    // are dropped from then on, because they no longer match.
    std::shared_ptr<GFNSignalingClient> makeSignalingClient(const SessionInfo &session);

Q_SIGNALS:
    // Sent after the member holds the new value, so a slot that reads the accessor sees the new
    // state.
    void stateChanged();
    void statsChanged();
    void audioStatsChanged();
    // Emitted by the setter itself rather than through the write helper, because the collector has
    // to take the mode first.
    void statsModeChanged();
    void diagnosticsEnabledChanged();
    void microphoneEnabledForConnectionChanged();
    void streamingStartedAtChanged();
    // There is no property behind this signal or the session countdown; a listener reads the value
    // through the accessor. The same goes for the time warning, the video track and the event log
    // path.
    void sessionStartedAtChanged();
    void sessionCountdownChanged();
    void colorStateChanged();
    void timeWarningChanged();
    // Carries no argument: the counter changes with every press, so two quick presses are two
    // changes, where a flag might show one.
    void menuPressCountChanged();
    void textEntryRequestCountChanged();
    void overlayInputPausedChanged();
    void videoTrackChanged();
    void rtcEventLogURLChanged();
    // The history and tick signals are connected signal to signal with the collector's, without a
    // comparison in between.
    void pingHistoryChanged();
    void fpsHistoryChanged();
    void bitrateHistoryChanged();
    void statsTickChanged();
    // Announced on every refresh: the snapshot has no equality to tell a change by.
    void videoDiagnosticsChanged();
    void controllerTextEntryReplayLifecycleChanged();

private:
    // Stores `value` and announces it only when it differs.
    template <typename T>
    void write(T &field, T value, void (GFNStreamController::*changed)())
    {
        // Needs an equality operator on the type. Two empty optionals are equal, so clearing an
        // empty field is silent. The type is deduced from both arguments, which is why callers
        // write out an empty std::optional<QDateTime> instead of nullopt.
        if (field == value)
            return;
        // Stored before the signal, since a slot may read the field or even call a setter again
        // from inside the emission.
        field = std::move(value);
        Q_EMIT(this->*changed)();
    }

    // Colour (GFNStreamControllerColor.cpp).
    struct ColorRequest
    {
        LocalVideoCapabilities capabilities;
        RequestedColorConfiguration configuration;
        ColorCapabilities inputs;
    };
    // Connect passes the normalised settings and gives the one result to both methods below, so
    // they cannot disagree.
    [[nodiscard]] ColorRequest colorRequest(const StreamSettings &settings) const;
    void logColorRequest(const StreamSettings &settings, const ColorRequest &request) const;
    void startColorState(const StreamSettings &settings, const ColorRequest &request);

    // Telemetry is on while statistics or diagnostics want it. The mode setter asks for a reset
    // when the mode really changed, and the diagnostics setter whenever it gets this far.
    void updateInputTelemetry(bool reset);
    // Called after a switch of mode or diagnostics, so that queue figures gathered under the old
    // setting are not shown under the new one.
    void resetInputQueueFigures();
    // Reached through a queued call, so the client may have been replaced since the event was
    // raised; an event whose client is not the current one is ignored.
    void handleSignalingEvent(const std::shared_ptr<GFNSignalingClient> &client, const SignalingEvent &event);

    // Offer and ICE (GFNStreamControllerOffer.cpp, GFNStreamControllerIce.cpp).
    bool configureAudioSessionForConnection(bool microphoneAuthorized);
    [[nodiscard]] rtc::PeerConnectionConfiguration peerConnectionConfiguration(const SessionInfo &session) const;
    void createClientDataChannels(rtc::PeerConnection &peerConnection);
    [[nodiscard]] QString adjustedAnswer(const QString &answer, const QString &repairedOffer, VideoCodec answerCodec) const;
    [[nodiscard]] std::set<VideoCodec> decodableVideoCodecs(const LocalVideoCapabilities &capabilities) const;
    // The parameters are taken by value because the coroutine keeps them across its waits.
    // References could dangle once the controller replaces its connection or client.
    QCoro::Task<void> injectServerCandidates(QString offer, std::shared_ptr<rtc::PeerConnection> peerConnection,
                                             std::shared_ptr<GFNSignalingClient> signalingClient);
    // The result is a reference to a factory that the controller does not own.
    [[nodiscard]] rtc::PeerConnectionFactory &peerConnectionFactory() const;

    // Peer events (GFNStreamControllerPeerEvents.cpp).
    void handleIceConnected();
    void handleIceFailed();
    void handleIceDisconnected();
    void startIceDisconnectGrace(std::chrono::milliseconds duration);
    void cancelIceDisconnectGrace();
    // The signaling handler gets here after dropping its client and checking that a hook is set
    // and the server has not stopped the session.
    void attemptReconnect();
    void startStatsTimer();
    void stopStats();
    void startHealthLogSession();
    // Call it after the connection members have been changed, as installPeerConnection does, or
    // the collector would be given the old ones.
    void updateStatisticsInputs();
    void refreshVideoDiagnostics(std::uint64_t generation);
    // The generation travels with the snapshot, so that a late one can be matched against the
    // connection that asked for it.
    void publishVideoDiagnostics(VideoPipelineSnapshot snapshot, std::uint64_t generation);
    void resetVideoDiagnostics();
    // Received media as the sign of a live path (GFNStreamControllerReceiveWatch.cpp).
    void startReceiveWatch();
    void stopReceiveWatch();
    void checkReceiveActivity();
    void logAudioSessionRoute() const;
    // Callbacks hand over a plain reference; this leads back to the shared pointer, which can keep
    // the channel alive beyond the callback.
    [[nodiscard]] std::shared_ptr<rtc::DataChannel> channelOf(const rtc::DataChannel &channel) const;

    // Data-channel messages (GFNStreamControllerDataChannelMessages.cpp).
    void handleFrameRateReport(const rtc::DataChannel &channel, const QByteArray &data);
    void handleControlMessage(const rtc::DataChannel &channel, const QByteArray &data);
    void handleInputChannelMessage(const std::shared_ptr<rtc::DataChannel> &channel, const QByteArray &data);
    void startInput(const std::shared_ptr<rtc::DataChannel> &channel, int version);
    void applyRemoteMode(RemoteInputMode mode);
    [[nodiscard]] std::shared_ptr<InputSender> makeInputSender();

    // Text entry (GFNStreamControllerTextEntry.cpp).
    void completeControllerTextEntryReplay(int token, ControllerTextEntrySubmissionResult result);
    void finishControllerTextEntryReplay(int token);
    void setTextEntry(ControllerTextEntryReplayLifecycle lifecycle);

    // Teardown (GFNStreamControllerTeardown.cpp).
    void teardownConnection();

    // Has to stay the first data member. The send path, collector and frame counter are built from
    // it, and the collector is given a plain pointer to the health log it owns. Members are
    // destroyed in reverse order, so the collector goes before the log.
    GFNStreamControllerEnvironment m_environment;

    StreamState m_state;
    // A copy of the collector's figures, refreshed on its signal and announced again when it
    // differs.
    StreamStats m_stats;
    AudioStats m_audioStats;
    VideoPipelineSnapshot m_videoDiagnostics;
    std::shared_ptr<rtc::RemoteVideoTrack> m_videoTrack;
    // Because the mode starts as off, setting it to off first sends no signal.
    StreamStatsMode m_statsMode = StreamStatsMode::off;
    bool m_diagnosticsEnabled = false;
    bool m_microphoneEnabledForConnection = false;
    // Emptied by connect, whereas the session's start below is handed in by the caller and may lie
    // before this connection.
    std::optional<QDateTime> m_streamingStartedAt;
    std::optional<QDateTime> m_sessionStartedAt;
    // Belongs to one attempt: connect empties it, together with the time warning, so a new session
    // does not show the old one's figures.
    std::optional<GFNSessionCountdown> m_sessionCountdown;
    // Begins with the initial colour state from the constructor and is started anew from the
    // settings of each attempt.
    StreamColorState m_colorState;
    std::optional<QString> m_rtcEventLogURL;
    std::optional<StreamTimeWarning> m_timeWarning;
    int m_menuPressCount = 0;
    int m_textEntryRequestCount = 0;
    std::shared_ptr<rtc::PeerConnection> m_peerConnection;
    std::shared_ptr<rtc::DataChannel> m_inputDataChannel;
    // The current client, and the yardstick for incoming events. It can remain set after an
    // expected close once setup was complete.
    std::shared_ptr<GFNSignalingClient> m_signaling;
    // Null while no sender exists, so it is tested before use.
    std::shared_ptr<InputSender> m_inputSender;
    // Optional: the stream can be connected before a view is attached, so calls on it are guarded.
    std::shared_ptr<StreamVideoSurface> m_videoView;
    RemoteInputMode m_remoteMode = RemoteInputMode::gamepad;
    std::optional<rtc::RtpReceiver> m_videoReceiver;
    // The starting value equals the version the handshake parser reports when a handshake carries
    // none.
    int m_protocolVersion = 2;
    int m_partialReliableThresholdMs = 300;
    bool m_gameSupportsDualShock = false;
    // Describes the server side of one connection and is therefore cleared when another peer
    // connection is installed.
    std::uint32_t m_serverHidMask = 0;
    // Connect compares its session id after the permission wait, in addition to the generation.
    std::optional<SessionInfo> m_sessionInfo;
    std::optional<QString> m_membershipTier;
    // The normalised settings, with the diagnostics and event log switches put back to what the
    // caller passed.
    StreamSettings m_settings;
    // Three-valued: an absent answer is kept apart from a refusal.
    std::optional<bool> m_accountAllowsHDR;
    std::shared_ptr<rtc::LocalAudioTrack> m_micAudioTrack;
    // Written twice by connect: false at the start, then the answer once the wait has ended and
    // the attempt is still current.
    bool m_microphoneAuthorizedForConnection = false;
    // Zero before the first attempt, which gets number 1. A connect call that is ignored as
    // already running does not raise it.
    std::uint64_t m_connectionGeneration = 0;
    // Decides what a signaling close means: expected once true, otherwise a reason to reconnect or
    // to end.
    bool m_signalingComplete = false;
    std::shared_ptr<rtc::DataChannel> m_partiallyReliableDataChannel;
    std::shared_ptr<rtc::DataChannel> m_statsChannel;
    // Belongs with m_controlChannelID below; a change to one needs the matching change to the
    // other.
    std::shared_ptr<rtc::DataChannel> m_controlChannel;
    bool m_inputReady = false;
    bool m_wasStreaming = false;
    int m_reconnectAttempt = 0;
    // The three cancellation sources here and below are cancelled in the destructor, so that their
    // waits do not outlive the controller.
    std::unique_ptr<CancellationSource> m_reconnectTask;
    std::unique_ptr<CancellationSource> m_iceDisconnectGrace;
    // Cleared by connect. While it is set, a signaling close during setup leads to the
    // disconnected state instead of a reconnect.
    bool m_serverStopped = false;
    std::function<QCoro::Task<std::optional<SessionInfo>>()> m_onReconnectNeeded;
    bool m_overlayInputPaused = false;
    ControllerTextEntryReplayLifecycle m_textEntry;
    // A single slot, in line with the rule that a second submission is not taken while one is
    // replaying.
    std::optional<PendingControllerTextEntryReplay> m_pendingTextEntry;
    std::optional<VirtualGamepadState> m_virtualGamepadState;

    // Identities the WebRTC callbacks compare with, to recognise a replaced connection or channel.
    // The layer delivers every callback on this thread, so no lock guards them.
    const rtc::PeerConnection *m_peerConnectionID = nullptr;
    // Null after a new peer connection is installed, until a control channel is known again. It
    // serves for comparison and owns nothing.
    const rtc::DataChannel *m_controlChannelID = nullptr;

    // Created in the constructor with the environment's uptime source, and therefore present
    // before any input sender is.
    std::shared_ptr<InputSendPath> m_inputSendPath;
    // The destructor stops it and clears its inputs before the peer connection is closed, so it
    // does not sample a connection that is going away.
    std::unique_ptr<StreamStatisticsCollector> m_statistics;
    // Registered with a track by plain pointer, so it must be removed from m_countedTrack before
    // this reference is released.
    std::shared_ptr<StreamVideoFrameCounter> m_frameCounter;
    // The track our frame counter is a sink of.
    std::shared_ptr<rtc::RemoteVideoTrack> m_countedTrack;
    // Non-null means that the watch is active, as with the ICE grace period above.
    std::unique_ptr<CancellationSource> m_receiveWatch;
    // The watch found the media silent and reported the path as disconnected.
    bool m_receiveSilent = false;
};

} // namespace veltrana

// The macro must stand outside any namespace, hence the fully qualified names. It lets these types
// be held in a QVariant, as property values are, and needs their complete definitions from the
// includes above.
Q_DECLARE_METATYPE(veltrana::StreamState)
Q_DECLARE_METATYPE(veltrana::StreamStats)
Q_DECLARE_METATYPE(veltrana::AudioStats)
Q_DECLARE_METATYPE(veltrana::VideoPipelineSnapshot)
