/*
 * Gives a picture's planes one shape, a list of spans, whether the buffer took over the bytes or
 * only borrows them, so the accessors need not know which. `m_storage` holds a shared reference to
 * whatever lies behind the spans. `isWellFormed` then checks the spans and strides against the
 * size in the description, which neither constructor does.
 */
#include "VeltranaPhone/media/VideoPixelBuffer.h"

namespace veltrana {

namespace {

std::vector<std::span<std::uint8_t>> viewsOf(std::vector<std::vector<std::uint8_t>> &planes)
{
    std::vector<std::span<std::uint8_t>> views;
    views.reserve(planes.size());
    for (auto &plane : planes)
        views.emplace_back(plane.data(), plane.size());
    return views;
}

} // namespace

VideoPixelBuffer::VideoPixelBuffer(PixelBufferDescription description, int bitDepth,
                                   std::vector<std::vector<std::uint8_t>> planes,
                                   std::vector<int> bytesPerRow)
    : m_description(std::move(description)), m_bitDepth(bitDepth), m_bytesPerRow(std::move(bytesPerRow))
{
    // The planes move to their shared heap home first and the spans are taken there, so they point
    // at the memory that `m_storage` keeps.
    auto owned = std::make_shared<std::vector<std::vector<std::uint8_t>>>(std::move(planes));
    m_planes = viewsOf(*owned);
    m_storage = std::move(owned);
}

VideoPixelBuffer::VideoPixelBuffer(PixelBufferDescription description, int bitDepth,
                                   std::vector<std::span<std::uint8_t>> planes, std::vector<int> bytesPerRow,
                                   std::shared_ptr<const void> storage)
    : m_description(std::move(description)), m_bitDepth(bitDepth), m_planes(std::move(planes)),
      m_bytesPerRow(std::move(bytesPerRow)), m_storage(std::move(storage))
{
}

// Null means an index out of range or a plane without bytes, so callers need no bounds check of
// their own.
const std::uint8_t *VideoPixelBuffer::planeData(int plane) const
{
    if (plane < 0 || plane >= planeCount() || m_planes[plane].empty())
        return nullptr;
    return m_planes[plane].data();
}

std::uint8_t *VideoPixelBuffer::planeData(int plane)
{
    if (plane < 0 || plane >= planeCount() || m_planes[plane].empty())
        return nullptr;
    return m_planes[plane].data();
}

bool VideoPixelBuffer::isWellFormed() const
{
    if (width() <= 0 || height() <= 0 || (planeCount() != 2 && planeCount() != 3) ||
        m_bytesPerRow.size() != m_planes.size())
        return false;
    const int bytesPerSample = m_bitDepth > 8 ? 2 : 1;
    const int chromaWidth = (width() + 1) / 2;
    for (int plane = 0; plane < planeCount(); ++plane) {
        // At 5x3 and 8 bits chroma is 3 samples wide: 3 bytes a row as I420, 6 as interleaved
        // pairs, and twice that above 8 bits.
        const int rowBytes = plane == 0 ? width() * bytesPerSample
                             : planeCount() == 2 ? chromaWidth * 2 * bytesPerSample
                                                 : chromaWidth * bytesPerSample;
        // The last row needs only its own bytes, not a whole stride (decoders pad rows, not planes).
        const std::size_t rows = std::size_t(planeHeight(plane));
        // With a stride of 64, rows of 50 bytes and 3 rows, 64 * 2 + 50 = 178 bytes are enough.
        // The height is positive here, so `rows - 1` cannot wrap.
        if (m_bytesPerRow[plane] < rowBytes ||
            m_planes[plane].size() < std::size_t(m_bytesPerRow[plane]) * (rows - 1) + std::size_t(rowBytes))
            return false;
    }
    return true;
}

} // namespace veltrana
