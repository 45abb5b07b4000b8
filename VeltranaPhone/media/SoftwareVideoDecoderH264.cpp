#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/RtcFrameConversion.h"

#include <cstring>

namespace veltrana {

namespace {

constexpr RecoveringVideoDecoder::Messages messages{
    "[H264] rebuilding session after %ld failure(s), last %d",
    "[H264] decoder session creation failed: %d",
    "[H264] session unusable (%d); rebuilding",
    "[H264] decode failed: %d",
    "[H264] decode output failed: %d",
};

} // namespace

rtc::VideoFrame toStackI420Frame(const DecodedVideoFrame &frame)
{
    if (frame.layout() != DecodedPixelLayout::planar420 || frame.bitDepth() != 8)
        return toRtcVideoFrame(frame);
    rtc::VideoFrame out;
    out.width = frame.width();
    out.height = frame.height();
    out.format = rtc::PixelFormat::i420;
    out.rtpTimestamp = frame.rtpTimestamp;
    out.rtpTimestampKnown = frame.rtpTimestampKnown;
    out.arrival = frame.arrival;
    for (int plane = 0; plane < 3; ++plane) {
        const int stride = frame.stride(plane);
        const std::size_t rows = std::size_t(frame.planeHeight(plane));
        // libavcodec pads every row to the stride and the plane past its last row.
        const std::size_t size = stride > 0 && frame.plane(plane) ? std::size_t(stride) * rows : 0;
        out.planeViews.emplace_back(frame.plane(plane), size);
        out.strides.push_back(stride);
    }
    out.storage = std::make_shared<const DecodedVideoFrame>(frame);
    return out;
}

SoftwareVideoDecoderH264::SoftwareVideoDecoderH264(DecodeSessionOpener opener)
    : RecoveringVideoDecoder(DecodedCodec::h264, {DecoderBackend::software}, std::move(opener), lcVideo, messages,
                             false)
{
}

void SoftwareVideoDecoderH264::setFrameCallback(FrameCallback callback)
{
    if (!callback) {
        setCallback(nullptr);
        return;
    }
    setCallback([callback = std::move(callback)](DecodedVideoFrame frame) { callback(toStackI420Frame(frame)); });
}

bool SoftwareVideoDecoderH264::isKeyFrame(std::span<const std::uint8_t> unit) const
{
    // Every slice of a picture has the same kind, so the first one decides; the slices behind it
    // (nearly all of the unit's bytes) are never scanned.
    constexpr std::uint8_t idrType = 5;
    const std::uint8_t *cursor = unit.data();
    const std::uint8_t *end = unit.data() + unit.size();
    while (end - cursor >= 4) {
        const auto *one = static_cast<const std::uint8_t *>(std::memchr(cursor + 2, 1, std::size_t(end - cursor - 3)));
        if (!one)
            return false;
        if (one[-1] == 0 && one[-2] == 0) {
            const std::uint8_t type = one[1] & 0x1F;
            if (type >= 1 && type <= idrType)
                return type == idrType;
        }
        cursor = one - 1;
    }
    return false;
}

int SoftwareVideoDecoderH264::decode(std::span<const std::uint8_t> unit, std::uint32_t rtpTimestamp, bool keyFrame,
                                     int rotation)
{
    if (unit.empty())
        return -1;
    if (!consumePendingOutputError(keyFrame))
        return -1;
    if (!ensureSession())
        return -1;
    // Until a key frame gives a picture, the session has no reference to conceal damage from
    // (its parameter sets may be missing too): every unit asks for the key frame instead.
    const bool starting = m_keyedSession != sessionsOpened();
    if (starting && !keyFrame)
        return -1;
    if (submit(unit, rtpTimestamp, rotation) != 0)
        return -1;
    if (starting) {
        if (picturesFromLastUnit() == 0)
            return -1; // a key frame without its parameter sets
        m_keyedSession = sessionsOpened();
    }
    return 0;
}

} // namespace veltrana
