#include "VeltranaPhone/media/VideoPixelBuffer.h"

namespace veltrana {

VideoPixelBuffer::VideoPixelBuffer(PixelBufferDescription description, int bitDepth,
                                   std::vector<std::vector<std::uint8_t>> planes,
                                   std::vector<int> bytesPerRow)
    : m_description(std::move(description)), m_bitDepth(bitDepth), m_planes(std::move(planes)),
      m_bytesPerRow(std::move(bytesPerRow))
{
}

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
        const int rowBytes = plane == 0 ? width() * bytesPerSample
                             : planeCount() == 2 ? chromaWidth * 2 * bytesPerSample
                                                 : chromaWidth * bytesPerSample;
        if (m_bytesPerRow[plane] < rowBytes ||
            m_planes[plane].size() < std::size_t(m_bytesPerRow[plane]) * planeHeight(plane))
            return false;
    }
    return true;
}

} // namespace veltrana
