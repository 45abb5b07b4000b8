/*
 * Simulates a WebRTC session in memory: requests first pass requireOpen(), then record their
 * arguments or hand back canned data without waiting on anything. Stored state changes at once,
 * while the observer learns of it later through raise(), which queues a callback guarded against
 * the connection being destroyed first. Closing is final, because nothing resets the flag that
 * requireOpen() tests.
 */
#include "VeltranaPhone/rtc/FakePeerConnection.h"

#include "VeltranaPhone/rtc/RtcError.h"
#include "VeltranaPhone/rtc/SdpChecks.h"

#include <algorithm>

namespace veltrana::rtc {

void FakeVideoTrack::addSink(VideoSink *sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks.push_back(sink);
}

void FakeVideoTrack::removeSink(VideoSink *sink)
{
    std::lock_guard lock(m_mutex);
    // Removes every entry for this sink, so a sink added twice, which gets each frame twice, is
    // gone after one call.
    std::erase(m_sinks, sink);
}

void FakeVideoTrack::deliver(const VideoFrame &frame)
{
    // The sinks run with the mutex held, so no frame is still being delivered once removeSink()
    // returns. A sink must not call addSink() or removeSink() from onFrame(), since the mutex is
    // not recursive.
    std::lock_guard lock(m_mutex);
    if (!m_enabled)
        return;
    for (auto *sink : m_sinks)
        sink->onFrame(frame);
}

FakePeerConnection::FakePeerConnection(PeerConnectionConfiguration configuration, PeerConnectionObserver *observer)
    : m_configuration(std::move(configuration)), m_observer(observer), m_events(std::make_shared<EventQueue>()),
      m_alive(std::make_shared<bool>(true))
{
}

FakePeerConnection::~FakePeerConnection() { close(); }

void FakePeerConnection::raise(std::function<void(PeerConnectionObserver &, PeerConnection &)> event)
{
    std::weak_ptr<bool> alive = m_alive;
    // The weak flag is tested before m_observer because reading the member through a destroyed
    // connection would be invalid. The observer is looked up at delivery, so one replaced or
    // cleared after posting is respected.
    m_events->post([this, alive, event = std::move(event)] {
        if (alive.lock() && m_observer)
            event(*m_observer, *this);
    });
}

void FakePeerConnection::requireOpen() const
{
    if (*m_closed)
        throw RtcError(RtcError::Kind::peerClosed);
}

QCoro::Task<> FakePeerConnection::setRemoteDescription(SessionDescription description)
{
    return setDescription(std::move(description), true);
}

QCoro::Task<> FakePeerConnection::setLocalDescription(SessionDescription description)
{
    return setDescription(std::move(description), false);
}

QCoro::Task<> FakePeerConnection::setDescription(SessionDescription description, bool remote)
{
    requireOpen();
    // Validation comes before any assignment, so a rejected description leaves the stored ones and
    // the signaling state as they were.
    validateSessionDescription(description.sdp);
    const bool offer = description.type == SdpType::offer;
    (remote ? m_remote : m_local) = std::move(description);
    // A remote offer gives haveRemoteOffer and a local one haveLocalOffer; any other type, from
    // either side, returns to stable.
    m_signaling = !offer ? SignalingState::stable
                         : (remote ? SignalingState::haveRemoteOffer : SignalingState::haveLocalOffer);
    // Copied so that the event reports the state this call produced, even if another description
    // is applied before the queue runs.
    const auto state = m_signaling;
    raise([state](PeerConnectionObserver &o, PeerConnection &pc) { o.onSignalingState(pc, state); });
    co_return;
}

QCoro::Task<SessionDescription> FakePeerConnection::createOffer()
{
    requireOpen();
    co_return SessionDescription{SdpType::offer, offerSdp};
}

QCoro::Task<SessionDescription> FakePeerConnection::createAnswer()
{
    requireOpen();
    // Only setRemoteDescription() with an offer leads here, so answering twice after the local
    // answer was applied fails. This check comes before the scripted failure, which therefore
    // needs a pending offer to show.
    if (m_signaling != SignalingState::haveRemoteOffer)
        throw RtcError(RtcError::Kind::operationFailed, "no remote offer");
    if (failCreateAnswer)
        throw RtcError(*failCreateAnswer);
    co_return SessionDescription{SdpType::answer, answerSdp};
}

QCoro::Task<> FakePeerConnection::addIceCandidate(IceCandidate candidate)
{
    requireOpen();
    validateIceCandidate(candidate);
    m_candidates.push_back(std::move(candidate));
    co_return;
}

QCoro::Task<StatsReport> FakePeerConnection::getStats()
{
    requireOpen();
    co_return stats;
}

QCoro::Task<StatsReport> FakePeerConnection::getVideoReceiverStats()
{
    requireOpen();
    co_return videoReceiverStats;
}

std::shared_ptr<DataChannel> FakePeerConnection::createDataChannel(std::string label, DataChannelInit init)
{
    requireOpen();
    validateDataChannelInit(init);
    const int id = init.id.value_or(m_nextChannelId);
    // The counter moves on even when init.id was given: an explicit 7 on a new connection uses 7,
    // and the next automatic id is 3, not 1.
    m_nextChannelId += 2;
    auto channel = std::make_shared<FakeDataChannel>(m_events, std::move(label), std::move(init), id);
    m_channels.push_back(channel);
    return channel;
}

void FakePeerConnection::addTransceiver(MediaKind kind, TransceiverDirection direction)
{
    requireOpen();
    m_transceivers.emplace_back(kind, direction);
}

std::shared_ptr<LocalAudioTrack> FakePeerConnection::addMicrophoneTrack(std::string trackId)
{
    requireOpen();
    // The first call fixes the track and its id; later calls return the same object and ignore
    // their trackId.
    if (!m_microphone)
        m_microphone = std::make_shared<FakeAudioTrack>(std::move(trackId));
    return m_microphone;
}

bool FakePeerConnection::startRtcEventLog(std::string path, std::int64_t maxBytes)
{
    if (*m_closed || !eventLogStarts)
        return false;
    m_eventLogPath.emplace(std::move(path), maxBytes);
    return true;
}

void FakePeerConnection::close()
{
    // Makes a second close harmless, which matters because the destructor closes again after an
    // explicit close().
    if (*m_closed)
        return;
    *m_closed = true;
    m_signaling = SignalingState::closed;
    m_ice = IceConnectionState::closed;
    m_connection = PeerConnectionState::closed;
    m_events->close();
    // Callers may keep channels alive beyond the connection, so their observers are cleared here.
    for (auto &channel : m_channels)
        channel->setObserver(nullptr);
}

void FakePeerConnection::emitIceConnectionState(IceConnectionState state)
{
    m_ice = state;
    raise([state](PeerConnectionObserver &o, PeerConnection &pc) { o.onIceConnectionState(pc, state); });
}

void FakePeerConnection::emitConnectionState(PeerConnectionState state)
{
    m_connection = state;
    raise([state](PeerConnectionObserver &o, PeerConnection &pc) { o.onConnectionState(pc, state); });
}

void FakePeerConnection::emitIceGatheringState(IceGatheringState state)
{
    raise([state](PeerConnectionObserver &o, PeerConnection &pc) { o.onIceGatheringState(pc, state); });
}

void FakePeerConnection::emitLocalCandidate(IceCandidate candidate)
{
    raise([candidate](PeerConnectionObserver &o, PeerConnection &pc) { o.onIceCandidate(pc, candidate); });
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::openRemoteDataChannel(std::string label, DataChannelInit init)
{
    // Remote ids are one above the shared counter, which keeps them even while automatic local ids
    // are odd. Local, remote, local on a new connection gives 1, 4, 5. An id in init does not
    // affect the number passed here.
    auto channel = std::make_shared<FakeDataChannel>(m_events, std::move(label), std::move(init), m_nextChannelId + 1);
    m_nextChannelId += 2;
    m_channels.push_back(channel);
    channel->setState(DataChannelState::open);
    raise([channel](PeerConnectionObserver &o, PeerConnection &pc) { o.onDataChannel(pc, channel); });
    return channel;
}

std::shared_ptr<FakeVideoTrack> FakePeerConnection::addRemoteVideoTrack(VideoCodecInfo codec)
{
    auto track = std::make_shared<FakeVideoTrack>(std::move(codec));
    // The connection keeps no reference to the track: the queued event and the returned pointer
    // hold it until the observer takes its own.
    raise([track](PeerConnectionObserver &o, PeerConnection &pc) { o.onTrack(pc, RtpReceiver{"receiver-video", track}); });
    return track;
}

} // namespace veltrana::rtc
