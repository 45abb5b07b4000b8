#pragma once

#include "VeltranaPhone/core/Cancellation.h"
#include "VeltranaPhone/core/TimeSource.h"
#include "VeltranaPhone/media/CloudAudioSessionCoordinator.h"
#include "VeltranaPhone/rtc/PeerConnectionFactory.h"
#include "VeltranaPhone/xbox/session/XboxCloudDataChannelTable.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingAPI.h"
#include "VeltranaPhone/xbox/session/XboxCloudSignalingWireFormat.h"
#include "VeltranaPhone/xbox/stream/XboxCloudDelegateEventQueue.h"
#include "VeltranaPhone/xbox/stream/XboxCloudInputTypes.h"
#include "VeltranaPhone/xbox/stream/XboxCloudMediaReadinessMonitor.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRTCStats.h"
#include "VeltranaPhone/xbox/stream/XboxCloudRedactedRTCEventLog.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veltrana::xbox {

struct XboxCloudWebRTCConnectionState
{
    enum class Kind { disconnected, failed, idle, preparing, negotiating, connecting, connected };

    Kind kind = Kind::idle;
    QString message; // disconnected and failed only

    [[nodiscard]] static XboxCloudWebRTCConnectionState failed(QString message) { return {Kind::failed, std::move(message)}; }
    [[nodiscard]] static XboxCloudWebRTCConnectionState of(Kind kind) { return {kind, {}}; }
    [[nodiscard]] bool isActive() const
    {
        return kind == Kind::preparing || kind == Kind::negotiating || kind == Kind::connecting || kind == Kind::connected;
    }

    friend bool operator==(const XboxCloudWebRTCConnectionState &, const XboxCloudWebRTCConnectionState &) = default;
};

struct XboxCloudWebRTCReadiness
{
    bool isPeerConnected = false;
    bool hasActiveMedia = false;
    std::set<XboxCloudDataChannelKind> openChannels;
    std::optional<XboxCloudInputTransportMode> negotiatedInputMode;

    friend bool operator==(const XboxCloudWebRTCReadiness &, const XboxCloudWebRTCReadiness &) = default;
};

class XboxCloudCallbackCancelling;

// The signalling service one connection attempt negotiates through.
struct XboxCloudWebRTCNegotiationPipeline
{
    std::shared_ptr<XboxCloudSignalingProviding> signaling;
};

// What one connection attempt needs besides the transport's own parts.
struct XboxCloudWebRTCConnectRequest
{
    rtc::PeerConnectionConfiguration configuration;
    XboxCloudSignalingContext context;
    XboxCloudSDPConfiguration offered;
    bool sendMicrophone = false;
};

// The WebRTC side of one Xbox stream: peer connection, the six data channels, the remote media and
// the locally gathered candidates. It decides when the stream counts as connected (peer, media
// and every channel the negotiated input mode needs) and when a dropped path is lost for good.
// Stack callbacks reach it through the bounded delegate event queue, so a flood of them cannot
// grow without bound and ends the stream instead. Main thread, except the send and receive
// boxes, which input senders use from other threads.
class XboxCloudWebRTCTransport final : public QObject, public rtc::PeerConnectionObserver, public rtc::DataChannelObserver
{
    Q_OBJECT

public:
    using ChannelStateHandler = std::function<void(XboxCloudDataChannelKind, bool isOpen)>;
    using MessageHandler = std::function<void(XboxCloudDataChannelKind, const std::vector<std::uint8_t> &, bool binary)>;

    static constexpr qint64 maximumPendingDelegateEvents = 512;
    static constexpr qint64 maximumLocalICECandidates = 64;
    static constexpr qint64 maximumICECandidateLineBytes = 16'384;
    static constexpr std::chrono::milliseconds productionDisconnectGracePeriod{3000};
    static constexpr std::chrono::milliseconds productionPeerOperationTimeout{15000};
    static constexpr std::chrono::milliseconds mediaHealthInterval{1000};
    // Sends beyond these are refused rather than queued without limit.
    static constexpr qint64 maximumSendPayloadBytes = 65'536;
    static constexpr std::uint64_t maximumBufferedSendBytes = 1'048'576;

    XboxCloudWebRTCTransport(std::shared_ptr<XboxCloudSignalingProviding> signaling,
                             std::shared_ptr<XboxCloudRTCEventLogging> rtcEventLog,
                             std::chrono::milliseconds disconnectGracePeriod,
                             std::chrono::milliseconds peerOperationTimeout, SleepFunction sleep,
                             std::shared_ptr<AudioSession> audioSession = {}, QObject *parent = nullptr);
    ~XboxCloudWebRTCTransport() override;

    [[nodiscard]] const XboxCloudWebRTCConnectionState &state() const { return m_state; }
    [[nodiscard]] const XboxCloudWebRTCReadiness &readiness() const { return m_readiness; }
    [[nodiscard]] const std::shared_ptr<rtc::RemoteVideoTrack> &videoTrack() const { return m_videoTrack; }
    [[nodiscard]] bool microphoneEnabled() const { return m_microphoneEnabled; }
    [[nodiscard]] const std::set<XboxCloudDataChannelKind> &negotiatedOptionalChannels() const { return m_negotiatedOptionalChannels; }
    [[nodiscard]] const std::optional<XboxCloudInputTransportMode> &negotiatedInputMode() const { return m_negotiatedInputMode; }
    [[nodiscard]] qint64 connectionGeneration() const { return m_connectionGeneration; }
    [[nodiscard]] const std::optional<std::pair<qint64, XboxCloudWebRTCTransportError>> &terminalPeerFailure() const
    {
        return m_terminalPeerFailure;
    }
    [[nodiscard]] const std::vector<XboxCloudICECandidate> &localICECandidates() const { return m_localICECandidates; }
    [[nodiscard]] const std::optional<XboxCloudWebRTCTransportError> &localICECollectionError() const
    {
        return m_localICECollectionError;
    }
    [[nodiscard]] bool hasDisconnectGraceTask() const { return m_disconnectGrace.has_value(); }
    [[nodiscard]] bool hasMediaHealthTask() const { return m_mediaHealth.has_value(); }
    [[nodiscard]] const XboxCloudMediaReadinessMonitor &mediaReadinessMonitor() const { return m_monitor; }
    // The stream's statistics state, started afresh whenever a connection ends.
    [[nodiscard]] XboxCloudRTCStatsSampler &statsSampler() { return m_statsSampler; }
    [[nodiscard]] const XboxCloudRTCStatsSampler &statsSampler() const { return m_statsSampler; }
    [[nodiscard]] rtc::PeerConnection *peerConnection() const { return m_peerConnection.get(); }
    [[nodiscard]] std::shared_ptr<rtc::DataChannel> channel(XboxCloudDataChannelKind kind) const;
    [[nodiscard]] const std::shared_ptr<XboxCloudDelegateEventQueue> &delegateEvents() const { return m_delegateEvents; }

    // The input driver's hooks; it clears them when it stops.
    ChannelStateHandler onChannelStateChanged;
    void setMessageHandler(MessageHandler handler);

    using Sender = std::function<XboxCloudDataSendDisposition(XboxCloudDataChannelKind, const std::vector<std::uint8_t> &, bool binary)>;

    // Any thread. Finds the open channel of `kind` under the send box's lock.
    XboxCloudDataSendDisposition send(XboxCloudDataChannelKind kind, const std::vector<std::uint8_t> &payload, bool binary);
    // The same send for another thread, safe to keep after the transport has gone (it then
    // finds no channel).
    [[nodiscard]] Sender sender() const;

    // The first step of a connection attempt: a peer connection with this transport as its
    // observer, receive-only video, two-way audio (with the microphone when asked and the stack
    // has one) and the six standard channels. Throws XboxCloudWebRTCTransportError
    // (unableToCreatePeer, unableToCreateTransceiver, unableToCreateDataChannel).
    void preparePeer(rtc::PeerConnectionFactory &factory, rtc::PeerConnectionConfiguration configuration,
                     bool sendMicrophone = false);
    // The SDP answer was accepted: the input mode it chose and the optional channels it kept.
    void applyNegotiatedChannels(XboxCloudInputTransportMode mode, std::set<XboxCloudDataChannelKind> optionalChannels);
    void setConnectionStep(XboxCloudWebRTCConnectionState::Kind step);
    // From here the current connection's milestones go to the event log, starting with this one.
    void beginEventLog();
    // Recorded only while the log belongs to the current connection.
    void recordEvent(XboxCloudRTCEvent event);
    // The gathered candidates with the end marker, once gathering ends; bounded by `timeout`
    // (iceGatheringTimedOut). Throws the gathering's error or CancellationError on teardown.
    QCoro::Task<std::vector<XboxCloudICECandidate>> waitForLocalICECandidates(std::chrono::milliseconds timeout);

    // One connection attempt, as the client offers it: the peer with its media and channels,
    // the offer, the service's checked answer (which fixes the input mode and the optional
    // channels kept), the local candidates out and the service's in. Ends once the candidates
    // are applied; `connected` follows from the stack's callbacks. A failed attempt leaves the
    // transport `failed` with the error's text and throws that error (XboxCloudWebRTCTransportError,
    // XboxCloudSignalingError or the error a peer failure recorded); a stop meanwhile throws
    // CancellationError.
    QCoro::Task<> connect(rtc::PeerConnectionFactory &factory, XboxCloudWebRTCConnectRequest request,
                          CancellationToken cancel = {});
    [[nodiscard]] const XboxCloudWebRTCNegotiationPipeline &negotiationPipeline() const { return m_negotiationPipeline; }
    [[nodiscard]] bool hasPendingPeerOperation() const { return m_pendingPeerOperation != nullptr; }

    // Gives what the channels still hold a moment to leave before a stop ends the association
    // (which drops anything not yet sent): waits, at most `limit`, for their buffers to empty.
    void drainChannels(std::chrono::milliseconds limit) const;

    // The runtime's stop: idle, every late callback of the old connection ignored.
    void stop();
    void tearDownPeer(std::exception_ptr error);
    void resetPublishedState(XboxCloudWebRTCConnectionState state);
    void failConnection(const QString &message);

    // Our WebRTC layer reports no receiver removal; a caller that learns of one reports it here.
    void handleReceiverRemoved(const rtc::PeerConnection *peer, const std::string &receiverId);

    // rtc::PeerConnectionObserver: every callback is forwarded through the delegate event queue.
    void onIceConnectionState(rtc::PeerConnection &pc, rtc::IceConnectionState state) override;
    void onIceGatheringState(rtc::PeerConnection &pc, rtc::IceGatheringState state) override;
    void onConnectionState(rtc::PeerConnection &pc, rtc::PeerConnectionState state) override;
    void onIceCandidate(rtc::PeerConnection &pc, const rtc::IceCandidate &candidate) override;
    void onTrack(rtc::PeerConnection &pc, const rtc::RtpReceiver &receiver) override;
    // rtc::DataChannelObserver
    void onStateChange(rtc::DataChannel &channel) override;
    void onMessage(rtc::DataChannel &channel, const std::vector<std::uint8_t> &data, bool binary) override;

signals:
    void stateChanged();
    void readinessChanged();
    void videoTrackChanged();
    void microphoneEnabledChanged();
    void negotiatedOptionalChannelsChanged();
    void negotiatedInputModeChanged();

private:
    struct ChannelSendBox
    {
        std::mutex mutex;
        std::map<XboxCloudDataChannelKind, std::shared_ptr<rtc::DataChannel>> channels;
    };
    struct ChannelReceiveBox
    {
        std::mutex mutex;
        MessageHandler onMessage;
    };
    static XboxCloudDataSendDisposition sendThrough(ChannelSendBox &box, XboxCloudDataChannelKind kind,
                                                    const std::vector<std::uint8_t> &payload, bool binary);

    struct Receiver
    {
        std::string id;
        std::shared_ptr<rtc::MediaTrack> track;
    };

    template <typename T>
    QCoro::Task<T> boundedPeerOperation(std::function<QCoro::Task<T>()> start, XboxCloudWebRTCTransportError failure,
                                        CancellationToken cancel);
    // Throws when the attempt of `generation` has been overtaken by a failure or a stop.
    void requireCurrentAttempt(qint64 generation) const;
    void attachMicrophone();
    // The process's shared session unless one was given; taken only once a microphone is wanted.
    [[nodiscard]] AudioSession &audioSession();

    void enqueue(XboxCloudDelegateEventPolicy policy, std::function<void(XboxCloudWebRTCTransport &)> operation);

    void setState(XboxCloudWebRTCConnectionState state);
    void setReadiness(XboxCloudWebRTCReadiness readiness);
    void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track);
    void setMicrophoneEnabled(bool enabled);
    void setNegotiatedOptionalChannels(std::set<XboxCloudDataChannelKind> channels);
    void setNegotiatedInputMode(std::optional<XboxCloudInputTransportMode> mode);

    void refreshMediaReadiness();
    void markPeerConnected();
    void markPeerDisconnected();
    void setChannel(XboxCloudDataChannelKind kind, bool isOpen);
    void promoteIfReady();

    void handlePeerConnectionState(rtc::PeerConnectionState state, const rtc::PeerConnection *peer);
    void handleICEConnectionState(rtc::IceConnectionState state, const rtc::PeerConnection *peer);
    void startDisconnectGrace(const QString &message);
    void acceptLocalICECandidate(const rtc::IceCandidate &candidate, const rtc::PeerConnection *peer);
    void finishLocalICEGathering(const rtc::PeerConnection *peer);
    void resumeLocalICEWaiterIfReady();
    void handleReceiverAdded(const rtc::PeerConnection *peer, const Receiver &receiver);
    void handleDataChannelStateChange(const rtc::DataChannel *channel);
    void deliverInboundMessage(XboxCloudDataChannelKind kind, const std::vector<std::uint8_t> &data, bool binary);
    void updateMediaHealthMonitoring();
    void startMediaHealthTask();
    void cancelTask(std::optional<CancellationSource> &task);

    XboxCloudWebRTCConnectionState m_state;
    XboxCloudWebRTCReadiness m_readiness;
    std::shared_ptr<rtc::RemoteVideoTrack> m_videoTrack;
    bool m_microphoneEnabled = false;
    std::set<XboxCloudDataChannelKind> m_negotiatedOptionalChannels;
    std::optional<XboxCloudInputTransportMode> m_negotiatedInputMode;

    XboxCloudWebRTCNegotiationPipeline m_negotiationPipeline;
    std::shared_ptr<AudioSession> m_audioSession;
    std::unique_ptr<CloudAudioSessionCoordinator> m_audioSessionCoordinator;
    std::shared_ptr<XboxCloudRTCEventLogging> m_rtcEventLog;
    std::shared_ptr<XboxCloudDelegateEventQueue> m_delegateEvents;
    std::unique_ptr<rtc::PeerConnection> m_peerConnection;
    std::optional<Receiver> m_videoReceiver;
    std::optional<Receiver> m_audioReceiver;
    std::shared_ptr<rtc::LocalAudioTrack> m_microphoneTrack;
    XboxCloudMediaReadinessMonitor m_monitor;
    XboxCloudRTCStatsSampler m_statsSampler;
    std::optional<CancellationSource> m_mediaHealth;
    std::map<XboxCloudDataChannelKind, std::shared_ptr<rtc::DataChannel>> m_channels;
    std::vector<XboxCloudICECandidate> m_localICECandidates;
    std::set<QString> m_localICECandidateKeys;
    std::optional<XboxCloudWebRTCTransportError> m_localICECollectionError;
    bool m_isLocalICEGatheringComplete = false;
    std::function<void(std::variant<std::vector<XboxCloudICECandidate>, std::exception_ptr>)> m_localICEWaiter;
    std::optional<CancellationSource> m_localICETimeout;
    std::optional<CancellationSource> m_disconnectGrace;
    std::shared_ptr<XboxCloudCallbackCancelling> m_pendingPeerOperation;
    std::optional<std::pair<qint64, XboxCloudWebRTCTransportError>> m_terminalPeerFailure;
    qint64 m_connectionGeneration = 0;
    qint64 m_connectAttempt = 0;
    std::optional<qint64> m_rtcEventLogGeneration;
    const std::chrono::milliseconds m_disconnectGracePeriod;
    const std::chrono::milliseconds m_peerOperationTimeout;
    const SleepFunction m_sleep;
    const std::shared_ptr<ChannelSendBox> m_channelSendState = std::make_shared<ChannelSendBox>();
    const std::shared_ptr<ChannelReceiveBox> m_channelReceiveState = std::make_shared<ChannelReceiveBox>();
};

} // namespace veltrana::xbox
