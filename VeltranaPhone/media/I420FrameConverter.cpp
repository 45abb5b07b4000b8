/*
 * Wraps a software-decoded three-plane picture as a display buffer without copying its pixels.
 * present() turns away a missing or malformed picture, points a new buffer at the source's planes
 * and strides, hands it the source to keep alive, checks the result and then tags it with BT.709
 * colour. Because the pixels stay shared with the source, nothing may write through the returned
 * buffer.
 */
#include "VeltranaPhone/media/I420FrameConverter.h"

namespace veltrana {

namespace {

// Software pictures reach us without their colour description; the display needs one.
void describeAsBT709(VideoPixelBuffer &buffer)
{
    PixelBufferDescription &description = buffer.description();
    const PixelBufferAttachment bt709{QStringLiteral("ITU_R_709_2"), true};
    description.yCbCrMatrix = bt709;
    description.colorPrimaries = bt709;
    description.transferFunction = bt709;
    buffer.setChromaLocation(QStringLiteral("Center"));
}

std::span<std::uint8_t> writableView(std::span<const std::uint8_t> plane)
{
    // Decoded pictures are shared read-only; the display only reads its buffers.
    return {const_cast<std::uint8_t *>(plane.data()), plane.size()};
}

} // namespace

PixelBufferRef I420FrameConverter::present(std::shared_ptr<const I420Buffer> source)
{
    if (!source || !source->isWellFormed())
        return nullptr;
    PixelBufferDescription description;
    description.width = source->width;
    description.height = source->height;
    description.pixelFormat = fourCharacterCode("y420");
    // Views and strides are taken while source is still held, since the construction below moves
    // it away. They stay valid because the wrapper receives that reference.
    std::vector<std::span<std::uint8_t>> planes{writableView(source->y), writableView(source->u),
                                                writableView(source->v)};
    std::vector<int> strides{source->strideY, source->strideU, source->strideV};
    auto buffer = std::make_shared<VideoPixelBuffer>(std::move(description), 8, std::move(planes), std::move(strides),
                                                     std::move(source));
    if (!buffer->isWellFormed())
        return nullptr;
    describeAsBT709(*buffer);
    return buffer;
}

} // namespace veltrana
