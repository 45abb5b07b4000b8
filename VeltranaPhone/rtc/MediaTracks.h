#pragma once

#include "VeltranaPhone/rtc/RtcTypes.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

#include <memory>
#include <string>

namespace veltrana::rtc {

// Receives decoded frames of the stack's own decoder (H.264) on a media thread; must not block.
class VideoSink
{
public:
    virtual ~VideoSink() = default;
    virtual void onFrame(const VideoFrame &frame) = 0;
};

class MediaTrack
{
public:
    virtual ~MediaTrack() = default;
    [[nodiscard]] virtual std::string id() const = 0;
    [[nodiscard]] virtual MediaKind kind() const = 0;
    [[nodiscard]] virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class RemoteVideoTrack : public MediaTrack
{
public:
    [[nodiscard]] MediaKind kind() const override { return MediaKind::video; }
    // The negotiated codec, once the first packet told us the payload type.
    [[nodiscard]] virtual VideoCodecInfo codec() const = 0;
    virtual void addSink(VideoSink *sink) = 0;
    virtual void removeSink(VideoSink *sink) = 0;
    // Sends a picture-loss indication to the sender; safe from any thread.
    virtual void requestKeyFrame() = 0;
};

// Remote audio plays through the custom audio device; the track only switches it on and off.
class RemoteAudioTrack : public MediaTrack
{
public:
    [[nodiscard]] MediaKind kind() const override { return MediaKind::audio; }
};

// The microphone: PCM the audio device delivers is sent while the track is enabled.
class LocalAudioTrack : public MediaTrack
{
public:
    [[nodiscard]] MediaKind kind() const override { return MediaKind::audio; }
};

struct RtpReceiver
{
    std::string id;
    std::shared_ptr<MediaTrack> track;
};

} // namespace veltrana::rtc
