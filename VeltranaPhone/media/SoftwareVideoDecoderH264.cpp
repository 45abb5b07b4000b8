#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/H265AnnexB.h"
#include "VeltranaPhone/media/RtcFrameConversion.h"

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
    decodeThroughLoss();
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
    constexpr std::uint8_t idrType = 5;
    for (const H265AnnexB::NALUnit &nal : H265AnnexB::nalUnits(unit))
        if (nal.length > 0 && (unit[nal.offset] & 0x1F) == idrType)
            return true;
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
    return submit(unit, rtpTimestamp, rotation);
}

} // namespace veltrana
