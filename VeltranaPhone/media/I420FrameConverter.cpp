#include "VeltranaPhone/media/I420FrameConverter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrana {

void interleaveChromaRow(const std::uint8_t *u, const std::uint8_t *v, std::uint8_t *out, int count)
{
    int column = 0;
#if defined(__SSE2__)
    // Sixteen pairs per step; the picture's whole chroma is a few hundred thousand of them.
    for (; column + 16 <= count; column += 16) {
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + column));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + column));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * column), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * column + 16), _mm_unpackhi_epi8(us, vs));
    }
#endif
    for (; column < count; ++column) {
        out[2 * column] = u[column];
        out[2 * column + 1] = v[column];
    }
}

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
    for (int row = 0; row < chromaHeight; ++row)
        interleaveChromaRow(source.u.data() + std::size_t(row) * source.strideU,
                            source.v.data() + std::size_t(row) * source.strideV,
                            chroma + std::size_t(row) * chromaStride, chromaWidth);

    describeAsBT709(*buffer);
    return buffer;
}

} // namespace veltrana
