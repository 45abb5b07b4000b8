#pragma once

#include "VeltranaPhone/media/DecodedVideoFrame.h"
#include "VeltranaPhone/media/VideoPixelBuffer.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace veltrana {

// A software-decoded 8-bit picture in three planes, each with its own stride: views into the
// decoder's output, which `storage` keeps alive until the picture is converted.
struct I420Buffer
{
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> y, u, v;
    int strideY = 0, strideU = 0, strideV = 0;
    std::shared_ptr<const void> storage;

    // Planes large enough for the rows the strides and size promise.
    [[nodiscard]] bool isWellFormed() const;
};

// Our own decoders' pictures as the stack carries them: display-ready, colour tags and all, in
// the decoder's own memory.
class NativePixelBuffer final : public rtc::NativeVideoBuffer
{
public:
    explicit NativePixelBuffer(PixelBufferRef buffer) : m_buffer(std::move(buffer)) {}
    [[nodiscard]] const PixelBufferRef &pixelBuffer() const { return m_buffer; }

private:
    PixelBufferRef m_buffer;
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
    // False when the frame's unit could not be told: the pacer shows it at once.
    bool rtpTimestampKnown = true;

    // A native buffer of ours is shown as it is. The stack's own frames carry no colour tags:
    // 8-bit semi-planar pictures are taken as BT.709 and 10-bit ones as BT.2020 (both limited
    // range), what the service sends for SDR and HDR.
    [[nodiscard]] static RendererVideoFrame fromRtc(const rtc::VideoFrame &frame);
    // Our own decoders' pictures keep the colour tags their bitstream carried, and their memory:
    // the display reads the decoder's planes directly.
    [[nodiscard]] static RendererVideoFrame fromDecoded(const DecodedVideoFrame &frame);
};

} // namespace veltrana
