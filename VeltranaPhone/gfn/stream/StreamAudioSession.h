#pragma once

#include "VeltranaPhone/rtc/MediaTracks.h"
#include "VeltranaPhone/rtc/PeerConnection.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltrana {

// The audio session as the stream controller uses it: the microphone permission, the session
// category for playback with or without the microphone, and the microphone track.
class StreamAudioSession
{
public:
    virtual ~StreamAudioSession() = default;
    // False at once without asking when `wanted` is false; never throws.
    virtual QCoro::Task<bool> requestMicrophonePermission(bool wanted) = 0;
    // True only when an input route with at least one channel is ready; otherwise the session is
    // configured for playback and the answer is false.
    virtual bool configureMicrophoneSession(bool wanted) = 0;
    virtual void configurePlaybackSession() = 0;
    // None when the peer connection refuses the track.
    virtual std::shared_ptr<rtc::LocalAudioTrack> attachMicrophoneTrack(rtc::PeerConnection &peerConnection) = 0;
};

// The process's cloud audio device as far as a stream sets it up.
class StreamAudioOutput
{
public:
    virtual ~StreamAudioOutput() = default;
    // The channel count the offer announces, written before the offer is applied.
    virtual void setRequestedOutputChannels(int channels) = 0;
};

} // namespace veltrana
