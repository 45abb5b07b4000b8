#pragma once

#include "VeltranaPhone/rtc/SctpAbort.h"
#include "VeltranaPhone/rtc/GstRuntime.h"

#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/EventQueue.h"
#include "VeltranaPhone/rtc/GstDataChannel.h"
#include "VeltranaPhone/rtc/GstMicrophoneTrack.h"
#include "VeltranaPhone/rtc/GstRemoteTracks.h"
#include "VeltranaPhone/rtc/GstStatsConversion.h"
#include "VeltranaPhone/rtc/PeerConnection.h"
#include "VeltranaPhone/rtc/ReceiveLatency.h"
#include "VeltranaPhone/rtc/ReceiverRtcp.h"
#include "VeltranaPhone/rtc/RtcpReceiverRoundTrip.h"
#include "VeltranaPhone/rtc/RtcEventLogWriter.h"
#include "VeltranaPhone/rtc/VideoDecoder.h"

#include <gst/webrtc/webrtc.h>

#include <map>
#include <shared_mutex>

namespace veltrana::rtc {

// What a peer connection borrows from its factory.
struct GstPeerConnectionServices
{
    VideoDecoderFactory *decoders = nullptr;
    AudioDevice *audioDevice = nullptr;
    std::function<void(std::shared_ptr<AudioPlayoutBuffer>)> attachPlayout;
    std::function<void(std::shared_ptr<GstMicrophoneTrack>)> attachMicrophone;
    // Give the device back only while it still plays (records) this connection's audio: a newer
    // connection may have taken it over.
    std::function<void(const std::shared_ptr<AudioPlayoutBuffer> &)> detachPlayout;
    std::function<void(const std::shared_ptr<GstMicrophoneTrack> &)> detachMicrophone;
};

class GstPeerConnection : public PeerConnection
{
public:
    GstPeerConnection(PeerConnectionConfiguration configuration, PeerConnectionObserver *observer,
                      GstPeerConnectionServices services);
    ~GstPeerConnection() override;

    void setObserver(PeerConnectionObserver *observer) override { m_observer = observer; }
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<> addIceCandidate(IceCandidate candidate) override;
    QCoro::Task<StatsReport> getStats() override;
    QCoro::Task<StatsReport> getVideoReceiverStats() override;
    [[nodiscard]] std::optional<SessionDescription> localDescription() const override { return m_local; }
    [[nodiscard]] std::optional<SessionDescription> remoteDescription() const override { return m_remote; }
    [[nodiscard]] SignalingState signalingState() const override { return m_signaling; }
    [[nodiscard]] IceConnectionState iceConnectionState() const override { return m_ice; }
    [[nodiscard]] PeerConnectionState connectionState() const override { return m_connection; }
    [[nodiscard]] std::shared_ptr<DataChannel> createDataChannel(std::string label, DataChannelInit init) override;
    void addTransceiver(MediaKind kind, TransceiverDirection direction) override;
    using PeerConnection::addMicrophoneTrack;
    [[nodiscard]] std::shared_ptr<LocalAudioTrack> addMicrophoneTrack(std::string trackId) override;
    bool startRtcEventLog(std::string path, std::int64_t maxBytes) override;
    void stopRtcEventLog() override { m_eventLog.stop(); }
    void appendRtcEventLog(std::string line) override { m_eventLog.appendLine(line); }
    void close() override;

    // Signal handlers get this, never the connection: close() empties it under the lock.
    struct Shared
    {
        std::shared_mutex mutex;
        GstPeerConnection *self = nullptr;
        std::shared_ptr<EventQueue> events;
    };

private:
    using Reply = std::function<void(const GstStructure *reply)>;
    // Runs `emit` with a promise whose reply comes back to `onReply` on this thread.
    QCoro::Task<StatsReport> statsRequest(bool videoOnly);
    void withPromise(const std::function<void(GstPromise *)> &request, Reply onReply, std::function<void(std::exception_ptr)> onFail);
    QCoro::Task<> setDescription(SessionDescription description, bool remote);
    // The offer with its video narrowed to the one codec we answer; throws RtcError
    // (invalidDescription) when it lists video but nothing our decoders take.
    [[nodiscard]] std::string withDecodableVideoOnly(const std::string &offer) const;
    QCoro::Task<SessionDescription> create(SdpType type);
    void requireOpen() const;
    static void post(Shared *shared, std::function<void(GstPeerConnection &)> work);
    [[nodiscard]] std::optional<std::string> midOfLine(int mline) const;
    // The microphone sends on the offer's audio section; until the offer is known it waits.
    void linkMicrophone();

    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer shared);
    static void onStateNotify(GstElement *, GParamSpec *property, gpointer shared);
    static void onDataChannel(GstElement *, GstWebRTCDataChannel *channel, gpointer shared);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer shared);
    static void onDtlsState(GObject *transport, GParamSpec *, gpointer shared);
    void watchTransport();
    void endByPeer();
    void closeWithPeer();
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer shared);
    void handlePad(GstPad *pad);

    PeerConnectionConfiguration m_configuration;
    PeerConnectionObserver *m_observer;
    GstPeerConnectionServices m_services;
    std::shared_ptr<EventQueue> m_events;
    std::shared_ptr<Shared> m_shared;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::optional<SessionDescription> m_local;
    std::optional<SessionDescription> m_remote;
    SignalingState m_signaling = SignalingState::stable;
    IceConnectionState m_ice = IceConnectionState::newState;
    PeerConnectionState m_connection = PeerConnectionState::newState;
    std::mutex m_trackMutex; // pads arrive on streaming threads
    std::vector<std::shared_ptr<MediaTrack>> m_tracks;
    // webrtcbin mislabels kind and codec of bundled streams; the pads' caps name them correctly.
    StreamsBySsrc m_streamsBySsrc;
    std::shared_ptr<RtpArrivalClock> m_arrivals = std::make_shared<RtpArrivalClock>();
    std::unique_ptr<JitterBufferTargetTotals> m_targetTotals = std::make_unique<JitterBufferTargetTotals>();
    std::shared_ptr<ReceiverRoundTrip> m_roundTrip = std::make_shared<ReceiverRoundTrip>();
    std::shared_ptr<ReceiveLatency> m_latency; // follows m_roundTrip
    // Our part of the receiver's RTCP (report blocks, transport-wide feedback, REMB).
    std::shared_ptr<ReceiverRtcp> m_receiverRtcp = std::make_shared<ReceiverRtcp>();
    struct NetworkWatch;
    std::shared_ptr<NetworkWatch> m_networkWatch;
    static GstPadProbeReturn onNetworkPacket(GstPad *, GstPadProbeInfo *info, gpointer watch);
    static void onRtpBinPad(GstElement *, GstPad *pad, gpointer watch);
    void relabelBySsrc(StatsReport &report);
    [[nodiscard]] std::shared_ptr<AudioPlayoutBuffer> playoutBuffer();
    std::shared_ptr<AudioPlayoutBuffer> m_playout;
    std::shared_ptr<GstMicrophoneTrack> m_microphone;
    // The offering side's media sections in the order added, and the first audio one that sends.
    int m_transceiverCount = 0;
    std::optional<int> m_sendingAudioTransceiver;
    std::vector<std::shared_ptr<GstDataChannel>> m_channels;
    std::map<std::uint64_t, std::function<void(std::exception_ptr)>> m_pending;
    std::uint64_t m_nextPending = 0;
    RtcEventLogWriter m_eventLog;
    bool m_closed = false;
    std::atomic<bool> m_firAgreed{false}; // read where pads appear

    bool m_watchingTransport = false;
    std::shared_ptr<SctpAssociationEnd> m_sctpEnd = std::make_shared<SctpAssociationEnd>();
    void endAssociation();
};

} // namespace veltrana::rtc
