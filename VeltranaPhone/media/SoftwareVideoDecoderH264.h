#pragma once

#include "VeltranaPhone/media/RecoveringVideoDecoder.h"

namespace veltrana {

// The stack's H.264 decoder: Annex-B access units decoded in software by libavcodec with slice
// threads, each 8-bit 4:2:0 picture handed on as the stack's untagged I420 frame whose planes are
// views into the decoder's reference-counted picture. GStreamer's own decoder element copies every
// picture whose coded size differs from its display size (1088 rows for 1080): this one copies
// nothing between decoding and the display. Under loss nothing damaged is shown: a unit with
// packets missing, and every delta after it or after a picture the decoder reports damaged, waits
// for the next key frame (an IDR picture) that the receive branch asks for; a session that has
// not shown one yet (at the start, or rebuilt) decodes no delta either.
class SoftwareVideoDecoderH264 : public RecoveringVideoDecoder
{
public:
    explicit SoftwareVideoDecoderH264(DecodeSessionOpener opener = {});

    [[nodiscard]] static const char *implementationName() { return "GFNLibavcodecH264"; }

    void setFrameCallback(FrameCallback callback) override;
    using RecoveringVideoDecoder::decode;
    [[nodiscard]] int decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                             int rotation = 0) override;
    [[nodiscard]] bool isKeyFrame(std::span<const std::uint8_t> unit) const override;

private:
    // The session that showed a key frame's picture; until the current one has, deltas wait.
    std::uint64_t m_keyedSession = 0;
};

// The stack's I420 frame over a decoded 8-bit planar picture, sharing its planes; a picture of
// any other layout goes as our own native frame.
[[nodiscard]] rtc::VideoFrame toStackI420Frame(const DecodedVideoFrame &frame);

} // namespace veltrana
