#pragma once

#include "VeltranaPhone/media/DecodedVideoFrame.h"
#include "VeltranaPhone/media/VideoPixelBuffer.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace veltrana {

// A software-decoded 8-bit picture in three planes, each with its own stride.
struct I420Buffer
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;
    int strideY = 0, strideU = 0, strideV = 0;

    // Planes large enough for the rows the strides and size promise.
    [[nodiscard]] bool isWellFormed() const;
};

// A buffer the renderer cannot show; kept so the drop is counted and logged by its kind.
struct UnsupportedFrameBuffer
{
    QString typeName;
};

// One frame as the renderer receives it: a picture ready for the display ("native"), a planar
// picture to convert, or something it cannot show.
struct RendererVideoFrame
{
    std::variant<PixelBufferRef, std::shared_ptr<const I420Buffer>, UnsupportedFrameBuffer> buffer;
    int width = 0;
    int height = 0;
    std::uint32_t rtpTimestamp = 0;

    // The stack's frames carry no colour tags: 8-bit semi-planar pictures are taken as BT.709
    // and 10-bit ones as BT.2020 (both limited range), what the service sends for SDR and HDR.
    [[nodiscard]] static RendererVideoFrame fromRtc(const rtc::VideoFrame &frame);
    // Our own decoders' pictures keep the colour tags their bitstream carried.
    [[nodiscard]] static RendererVideoFrame fromDecoded(const DecodedVideoFrame &frame);
};

} // namespace veltrana
