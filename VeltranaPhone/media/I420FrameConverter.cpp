#include "VeltranaPhone/media/I420FrameConverter.h"

#include <cstring>

namespace veltrana {

std::shared_ptr<PixelBufferPool> I420FrameConverter::pixelBufferPool(int width, int height)
{
    std::lock_guard lock(m_lock);
    if (m_poolState.poolBox && m_poolState.width == width && m_poolState.height == height)
        return m_poolState.poolBox;
    auto pool = PixelBufferPool::create(width, height);
    if (!pool) {
        m_poolState = {};
        return nullptr;
    }
    m_poolState = {width, height, pool};
    return pool;
}

std::shared_ptr<PixelBufferPool> I420FrameConverter::currentPool()
{
    std::lock_guard lock(m_lock);
    return m_poolState.poolBox;
}

PixelBufferRef I420FrameConverter::convert(const I420Buffer &source)
{
    const int width = source.width;
    const int height = source.height;
    if (width < 1 || height < 1 || !source.isWellFormed())
        return nullptr;
    std::shared_ptr<PixelBufferPool> pool = pixelBufferPool(width, height);
    if (!pool)
        return nullptr;
    PixelBufferRef buffer = pool->createPixelBuffer(allocationThreshold);
    if (!buffer)
        return nullptr;

    std::uint8_t *luma = buffer->planeData(0);
    std::uint8_t *chroma = buffer->planeData(1);
    if (!luma || !chroma)
        return nullptr;
    const int lumaStride = buffer->bytesPerRow(0);
    if (source.strideY == width && lumaStride == width) {
        std::memcpy(luma, source.y.data(), std::size_t(width) * height);
    } else {
        for (int row = 0; row < height; ++row)
            std::memcpy(luma + std::size_t(row) * lumaStride,
                        source.y.data() + std::size_t(row) * source.strideY, std::size_t(width));
    }

    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int chromaStride = buffer->bytesPerRow(1);
    for (int row = 0; row < chromaHeight; ++row) {
        const std::uint8_t *u = source.u.data() + std::size_t(row) * source.strideU;
        const std::uint8_t *v = source.v.data() + std::size_t(row) * source.strideV;
        std::uint8_t *out = chroma + std::size_t(row) * chromaStride;
        for (int column = 0; column < chromaWidth; ++column) {
            out[2 * column] = u[column];
            out[2 * column + 1] = v[column];
        }
    }

    // Software pictures reach us without their colour description; the display needs one.
    PixelBufferDescription &description = buffer->description();
    const PixelBufferAttachment bt709{QStringLiteral("ITU_R_709_2"), true};
    description.yCbCrMatrix = bt709;
    description.colorPrimaries = bt709;
    description.transferFunction = bt709;
    buffer->setChromaLocation(QStringLiteral("Center"));
    return buffer;
}

} // namespace veltrana
