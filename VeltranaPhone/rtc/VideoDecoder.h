#pragma once

#include "VeltranaPhone/rtc/VideoFrames.h"

#include <functional>
#include <memory>
#include <vector>

namespace veltrana::rtc {

enum class DecodeResult {
    ok,
    // The unit could not be decoded without a fresh key frame; the layer asks the sender for one.
    needKeyFrame,
    error,
};

// A decoder of our own (H.265, AV1). `decode` runs on the layer's decode thread, one unit at a
// time; decoded frames go to the callback from whatever thread the decoder produces them on.
class VideoDecoder
{
public:
    using FrameCallback = std::function<void(VideoFrame)>;

    virtual ~VideoDecoder() = default;
    virtual void setFrameCallback(FrameCallback callback) = 0;
    [[nodiscard]] virtual DecodeResult decode(const EncodedVideoFrame &frame) = 0;
    // How the decoder asks the sender for a key frame while it goes on decoding (a change of its
    // own that can start only there); called from `decode`. A decoder that never does ignores it.
    virtual void setKeyFrameRequest(std::function<void()>) {}
};

// Chooses who decodes each negotiated codec. A null decoder means "the stack's own" — which this
// stack has for H.264 only; H.265 and AV1 without a decoder are received but not decoded.
class VideoDecoderFactory
{
public:
    virtual ~VideoDecoderFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo &codec) = 0;
    [[nodiscard]] virtual std::vector<VideoCodecInfo> supportedCodecs() const = 0;
};

// The stack's default codec list, what a factory without decoders of its own advertises.
[[nodiscard]] std::vector<VideoCodecInfo> defaultVideoCodecs();

} // namespace veltrana::rtc
