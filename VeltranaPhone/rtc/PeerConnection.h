#pragma once

#include "VeltranaPhone/rtc/DataChannel.h"
#include "VeltranaPhone/rtc/MediaTracks.h"
#include "VeltranaPhone/rtc/RtcTypes.h"
#include "VeltranaPhone/rtc/StatsReport.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

namespace veltrana::rtc {

class PeerConnection;

// Delivered on the owner's thread in the order the stack raised them; nothing arrives after
// close(). The peer connection is passed so owners can ignore callbacks of an older one.
class PeerConnectionObserver
{
public:
    virtual ~PeerConnectionObserver() = default;
    virtual void onSignalingState(PeerConnection &, SignalingState) {}
    virtual void onIceConnectionState(PeerConnection &, IceConnectionState) {}
    virtual void onIceGatheringState(PeerConnection &, IceGatheringState) {}
    virtual void onConnectionState(PeerConnection &, PeerConnectionState) {}
    virtual void onIceCandidate(PeerConnection &, const IceCandidate &) {}
    // A channel the remote side opened (the server's "control_channel").
    virtual void onDataChannel(PeerConnection &, std::shared_ptr<DataChannel>) {}
    virtual void onTrack(PeerConnection &, const RtpReceiver &) {}
    // Something failed that no awaited operation reports (a media pipeline error).
    virtual void onError(PeerConnection &, const std::string & /*message*/) {}
};

class PeerConnection
{
public:
    virtual ~PeerConnection() = default;

    virtual void setObserver(PeerConnectionObserver *observer) = 0;

    // Each throws RtcError on refusal; awaited on the owner's thread.
    virtual QCoro::Task<> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<> addIceCandidate(IceCandidate candidate) = 0;
    // Stats of the whole connection, or of the remote video receiver alone.
    virtual QCoro::Task<StatsReport> getStats() = 0;
    virtual QCoro::Task<StatsReport> getVideoReceiverStats() = 0;

    [[nodiscard]] virtual std::optional<SessionDescription> localDescription() const = 0;
    [[nodiscard]] virtual std::optional<SessionDescription> remoteDescription() const = 0;
    [[nodiscard]] virtual SignalingState signalingState() const = 0;
    [[nodiscard]] virtual IceConnectionState iceConnectionState() const = 0;
    [[nodiscard]] virtual PeerConnectionState connectionState() const = 0;

    // Throws RtcError(invalidDataChannelInit) or (peerClosed).
    [[nodiscard]] virtual std::shared_ptr<DataChannel> createDataChannel(std::string label, DataChannelInit init) = 0;
    // For the offering side: media sections to negotiate.
    virtual void addTransceiver(MediaKind kind, TransceiverDirection direction) = 0;
    // The microphone, its track (and media stream) named `trackId` in the session description;
    // fed by the factory's audio device once recording starts. Adding it again returns the track
    // already added. Null when this connection sends no microphone. On the offering side it is
    // added after the other transceivers and before the offer, in place of a two-way audio
    // transceiver: it brings that audio section itself.
    [[nodiscard]] virtual std::shared_ptr<LocalAudioTrack> addMicrophoneTrack(std::string trackId) = 0;
    [[nodiscard]] std::shared_ptr<LocalAudioTrack> addMicrophoneTrack()
    {
        return addMicrophoneTrack(std::string(defaultMicrophoneTrackId));
    }
    static constexpr const char *defaultMicrophoneTrackId = "microphone";

    // Our event log of this connection (states, candidates, descriptions without credentials),
    // capped at `maxBytes`. False when the file cannot be opened.
    virtual bool startRtcEventLog(std::string path, std::int64_t maxBytes) = 0;
    virtual void stopRtcEventLog() = 0;
    // Adds the owner's own record (one JSON line, statistics say) to the running log; nothing when
    // no log runs. Layers that keep no log ignore it.
    virtual void appendRtcEventLog(std::string line) { (void)line; }

    // Idempotent; when it returns, no observer of this connection or its channels is called again.
    virtual void close() = 0;
};

} // namespace veltrana::rtc
