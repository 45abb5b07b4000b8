/*
 * Hands out reusable two-plane picture buffers of one size and takes them back through the deleter
 * of the shared reference. create() checks the size and fills the free list, and
 * createPixelBuffer() takes a buffer from that list or makes a new one. The lock guards the free
 * list and the outstanding count; allocation happens outside it.
 */
#include "VeltranaPhone/media/PixelBufferPool.h"

namespace veltrana {

namespace {

int aligned(int bytes)
{
    // Rounds up to a whole number of alignment steps: 1920 stays 1920, 1921 becomes 1984.
    return (bytes + PixelBufferPool::rowAlignment - 1) / PixelBufferPool::rowAlignment *
           PixelBufferPool::rowAlignment;
}

} // namespace

PixelBufferPool::PixelBufferPool(int width, int height) : m_width(width), m_height(height) {}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height)
{
    if (width < 1 || height < 1 || width > largestDimension || height > largestDimension)
        return nullptr;
    auto pool = std::make_shared<PixelBufferPool>(width, height);
    for (int i = 0; i < minimumBufferCount; ++i)
        pool->m_free.push_back(pool->makeBuffer());
    return pool;
}

std::unique_ptr<VideoPixelBuffer> PixelBufferPool::makeBuffer() const
{
    PixelBufferDescription description;
    description.width = m_width;
    description.height = m_height;
    description.pixelFormat = fourCharacterCode("420v");
    const int lumaStride = aligned(m_width);
    // A chroma row holds one byte pair per two luma columns, rounded up for odd sizes: a 5x5
    // picture needs 6 bytes per row and 3 rows before alignment.
    const int chromaStride = aligned((m_width + 1) / 2 * 2);
    const int chromaHeight = (m_height + 1) / 2;
    // Left uninitialised: every byte a picture shows is written by its conversion first.
    const std::size_t lumaBytes = std::size_t(lumaStride) * m_height;
    const std::size_t chromaBytes = std::size_t(chromaStride) * chromaHeight;
    // Both planes share one block, chroma right after luma, and the buffer receives its ownership
    // along with the views.
    std::shared_ptr<std::uint8_t[]> memory(new std::uint8_t[lumaBytes + chromaBytes]);
    std::vector<std::span<std::uint8_t>> planes{{memory.get(), lumaBytes}, {memory.get() + lumaBytes, chromaBytes}};
    return std::make_unique<VideoPixelBuffer>(description, 8, std::move(planes),
                                              std::vector<int>{lumaStride, chromaStride}, std::move(memory));
}

PixelBufferRef PixelBufferPool::createPixelBuffer(int allocationThreshold)
{
    std::unique_ptr<VideoPixelBuffer> buffer;
    {
        std::lock_guard lock(m_lock);
        if (m_outstanding >= allocationThreshold)
            return nullptr;
        // Counted before the lock is released, so callers on other threads cannot pass the
        // threshold together while a buffer is still being made.
        ++m_outstanding;
        if (!m_free.empty()) {
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!buffer)
        buffer = makeBuffer();
    // Attachments are per picture; a recycled buffer starts without the last one's.
    PixelBufferDescription &description = buffer->description();
    description.transferFunction.reset();
    description.colorPrimaries.reset();
    description.yCbCrMatrix.reset();
    buffer->setChromaLocation({});
    // A weak reference, so a picture still on show does not keep the pool alive. It needs a pool
    // owned by a shared_ptr, as create() makes it; otherwise it is empty and released buffers are
    // freed instead of recycled.
    std::weak_ptr<PixelBufferPool> weakPool = weak_from_this();
    return PixelBufferRef(buffer.release(), [weakPool](VideoPixelBuffer *released) {
        if (auto pool = weakPool.lock())
            pool->giveBack(released);
        else
            std::default_delete<VideoPixelBuffer>()(released);
    });
}

void PixelBufferPool::giveBack(VideoPixelBuffer *buffer)
{
    std::unique_ptr<VideoPixelBuffer> owned(buffer);
    std::lock_guard lock(m_lock);
    --m_outstanding;
    // The list is not trimmed: if five buffers were out at once, all five stay here for reuse.
    m_free.push_back(std::move(owned));
}

int PixelBufferPool::outstandingBuffers() const
{
    std::lock_guard lock(m_lock);
    return m_outstanding;
}

} // namespace veltrana
