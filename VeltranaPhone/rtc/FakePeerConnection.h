/*
 * Declares in-memory video and audio tracks and the connection that hands them out, for driving
 * code written against the PeerConnection interface. A test sets the public scripting fields
 * before the code under test makes a request, fires events with the emit methods, and afterwards
 * reads back what was recorded. The connection shares its event queue with its data channels, so
 * events from both pass through one place.
 */
#pragma once

#include "VeltranaPhone/rtc/EventQueue.h"
#include "VeltranaPhone/rtc/FakeDataChannel.h"
#include "VeltranaPhone/rtc/PeerConnection.h"
#include "VeltranaPhone/rtc/RtcError.h"

#include <atomic>

namespace veltrana::rtc {

// A remote track whose frames come from the test through deliver(). Key frame requests are only
// counted, so a test can check that one was made.
class FakeVideoTrack : public RemoteVideoTrack
{
public:
    explicit FakeVideoTrack(VideoCodecInfo codec) : m_codec(std::move(codec)) {}
    [[nodiscard]] std::string id() const override { return "video0"; }
    [[nodiscard]] bool enabled() const override { return m_enabled; }
    // Disabling makes deliver() drop frames without telling the sinks; they stay registered and
    // receive frames again once it is enabled.
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    [[nodiscard]] VideoCodecInfo codec() const override { return m_codec; }
    void addSink(VideoSink *sink) override;
    void removeSink(VideoSink *sink) override;
    void requestKeyFrame() override { ++m_keyFrameRequests; }

    void deliver(const VideoFrame &frame);
    [[nodiscard]] int keyFrameRequests() const { return m_keyFrameRequests; }

private:
    VideoCodecInfo m_codec;
    // Atomic because the flag is read and written without m_mutex by the getter and setter, which
    // may run on a different thread from deliver().
    std::atomic<bool> m_enabled{true};
    std::atomic<int> m_keyFrameRequests{0};
    std::mutex m_mutex;
    // Not owned: a sink must be removed before it is destroyed, or the next deliver() calls a dead
    // object.
    std::vector<VideoSink *> m_sinks;
};

// A microphone track with no audio behind it: it holds an id and the enabled flag that callers
// toggle to mute.
class FakeAudioTrack : public LocalAudioTrack
{
public:
    explicit FakeAudioTrack(std::string id = PeerConnection::defaultMicrophoneTrackId) : m_id(std::move(id)) {}
    [[nodiscard]] std::string id() const override { return m_id; }
    [[nodiscard]] bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }

private:
    std::string m_id;
    std::atomic<bool> m_enabled{true};
};

// An in-process peer connection for unit tests of the stream controllers. It records what the
// caller did, answers with scripted results, and lets the test raise the stack's events; every
// event goes through the owner's queue, so ordering and "nothing after close" match the real one.
class FakePeerConnection : public PeerConnection
{
public:
    explicit FakePeerConnection(PeerConnectionConfiguration configuration, PeerConnectionObserver *observer);
    ~FakePeerConnection() override;

    // Also affects events already queued, since raise() reads the pointer when each one runs; null
    // silences them.
    void setObserver(PeerConnectionObserver *observer) override { m_observer = observer; }
    QCoro::Task<> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<> setLocalDescription(SessionDescription description) override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<> addIceCandidate(IceCandidate candidate) override;
    QCoro::Task<StatsReport> getStats() override;
    QCoro::Task<StatsReport> getVideoReceiverStats() override;
    // Empty until a description has been applied, and still readable after close(), which does not
    // clear it.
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
    // Clears the path, which is also the running flag, but keeps the collected lines for
    // inspection.
    void stopRtcEventLog() override { m_eventLogPath.reset(); }
    void appendRtcEventLog(std::string line) override
    {
        // Lines that arrive while no log is running are dropped, and nothing is written to the
        // path.
        if (m_eventLogPath)
            m_eventLogLines.push_back(std::move(line));
    }
    void close() override;

    // Scripting.
    std::string answerSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    // Copied from answerSdp during construction, so it must be declared after it. Changing
    // answerSdp later leaves the offer as it was.
    std::string offerSdp = answerSdp;
    // While set, each createAnswer() that has a remote offer throws this kind; it is not cleared
    // by use, so reset it to let a retry succeed.
    std::optional<RtcError::Kind> failCreateAnswer;
    // Returned by copy on each request, so a test can alter it between two polls to simulate
    // changing counters.
    StatsReport stats;
    StatsReport videoReceiverStats;
    bool eventLogStarts = true;

    // The stack's events.
    void emitIceConnectionState(IceConnectionState state);
    void emitConnectionState(PeerConnectionState state);
    void emitIceGatheringState(IceGatheringState state);
    void emitLocalCandidate(IceCandidate candidate);
    std::shared_ptr<FakeDataChannel> openRemoteDataChannel(std::string label, DataChannelInit init = {});
    std::shared_ptr<FakeVideoTrack> addRemoteVideoTrack(VideoCodecInfo codec);

    // What the caller did.
    [[nodiscard]] const PeerConnectionConfiguration &configuration() const { return m_configuration; }
    // These accessors return references into the connection, so copy what must be checked after
    // the code under test destroys it.
    [[nodiscard]] const std::vector<IceCandidate> &addedCandidates() const { return m_candidates; }
    [[nodiscard]] const std::vector<std::shared_ptr<FakeDataChannel>> &channels() const { return m_channels; }
    [[nodiscard]] const std::vector<std::pair<MediaKind, TransceiverDirection>> &transceivers() const { return m_transceivers; }
    // Null until the first addMicrophoneTrack() call.
    [[nodiscard]] std::shared_ptr<FakeAudioTrack> microphoneTrack() const { return m_microphone; }
    [[nodiscard]] const std::optional<std::pair<std::string, std::int64_t>> &eventLog() const { return m_eventLogPath; }
    [[nodiscard]] const std::vector<std::string> &eventLogLines() const { return m_eventLogLines; }
    [[nodiscard]] bool isClosed() const { return *m_closed; }
    // Outlives the connection, for a test whose code under test destroys the connection as it
    // closes it.
    [[nodiscard]] std::shared_ptr<const bool> closedFlag() const { return m_closed; }

private:
    void raise(std::function<void(PeerConnectionObserver &, PeerConnection &)> event);
    void requireOpen() const;
    QCoro::Task<> setDescription(SessionDescription description, bool remote);

    PeerConnectionConfiguration m_configuration;
    // Not owned and may be null, in which case events are discarded when they run.
    PeerConnectionObserver *m_observer;
    std::shared_ptr<EventQueue> m_events;
    // Only this connection holds a strong reference, so the weak copies in queued events expire
    // with it. The value itself is never read.
    std::shared_ptr<bool> m_alive;
    std::optional<SessionDescription> m_local;
    std::optional<SessionDescription> m_remote;
    SignalingState m_signaling = SignalingState::stable;
    IceConnectionState m_ice = IceConnectionState::newState;
    PeerConnectionState m_connection = PeerConnectionState::newState;
    std::vector<IceCandidate> m_candidates;
    std::vector<std::shared_ptr<FakeDataChannel>> m_channels;
    std::vector<std::pair<MediaKind, TransceiverDirection>> m_transceivers;
    std::shared_ptr<FakeAudioTrack> m_microphone;
    // Holds the path and byte limit of a running log; an empty optional means that no log is
    // running.
    std::optional<std::pair<std::string, std::int64_t>> m_eventLogPath;
    std::vector<std::string> m_eventLogLines;
    // Advances by 2 for each channel from either side, so it stays odd: local channels take it as
    // it is, remote ones take it plus 1.
    int m_nextChannelId = 1;
    // Shared rather than a plain bool so that a holder of closedFlag() can still read true after
    // the destructor has run close().
    std::shared_ptr<bool> m_closed = std::make_shared<bool>(false);
};

} // namespace veltrana::rtc
