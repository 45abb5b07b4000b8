/*
 * Wraps a decoded picture as a native buffer in the stack's frame, from which
 * RendererVideoFrame::fromRtc can later take the same pixel buffer back.
 */
#include "VeltranaPhone/media/RtcFrameConversion.h"

#include "VeltranaPhone/media/RendererVideoFrame.h"

namespace veltrana {

rtc::VideoFrame toRtcVideoFrame(const DecodedVideoFrame &frame)
{
    rtc::VideoFrame out;
    out.width = frame.width();
    out.height = frame.height();
    out.rtpTimestamp = frame.rtpTimestamp;
    out.rtpTimestampKnown = frame.rtpTimestampKnown;
    out.arrival = frame.arrival;
    if (frame.bitDepth() > 8)
        out.format = rtc::PixelFormat::p010;
    else
        out.format = frame.layout() == DecodedPixelLayout::semiPlanar420 ? rtc::PixelFormat::nv12 : rtc::PixelFormat::i420;
    RendererVideoFrame picture = RendererVideoFrame::fromDecoded(frame);
    // When fromDecoded reports the picture as unsupported, `native` is left unset and the frame
    // carries only its size, format and timing.
    if (auto *buffer = std::get_if<PixelBufferRef>(&picture.buffer))
        out.native = std::make_shared<const NativePixelBuffer>(std::move(*buffer));
    return out;
}

} // namespace veltrana
