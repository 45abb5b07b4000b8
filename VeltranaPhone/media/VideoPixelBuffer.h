#pragma once

#include "VeltranaPhone/media/DecodedVideoFormat.h"
#include "VeltranaPhone/media/FourCharacterCode.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace veltrana {

// A picture the display layer can show: NV12/P010 (two planes, chroma interleaved) or 8-bit
// I420 (three planes), with its pixel format code and colour attachments. Plane memory is owned
// here; pooled buffers return to their pool when the last reference goes.
class VideoPixelBuffer
{
public:
    VideoPixelBuffer(PixelBufferDescription description, int bitDepth,
                     std::vector<std::vector<std::uint8_t>> planes, std::vector<int> bytesPerRow);

    [[nodiscard]] const PixelBufferDescription &description() const { return m_description; }
    [[nodiscard]] PixelBufferDescription &description() { return m_description; }
    [[nodiscard]] int width() const { return m_description.width; }
    [[nodiscard]] int height() const { return m_description.height; }
    [[nodiscard]] quint32 pixelFormat() const { return m_description.pixelFormat; }
    [[nodiscard]] int bitDepth() const { return m_bitDepth; }
    [[nodiscard]] int planeCount() const { return int(m_planes.size()); }
    [[nodiscard]] int planeHeight(int plane) const { return plane == 0 ? height() : (height() + 1) / 2; }
    [[nodiscard]] int bytesPerRow(int plane) const { return m_bytesPerRow.at(plane); }
    [[nodiscard]] const std::uint8_t *planeData(int plane) const;
    [[nodiscard]] std::uint8_t *planeData(int plane);
    // "Center", "Left", ... as the chroma siting attachment; empty when the picture carries none.
    [[nodiscard]] const QString &chromaLocation() const { return m_chromaLocation; }
    void setChromaLocation(QString location) { m_chromaLocation = std::move(location); }

    // Every plane present and large enough for its rows; the display only reads such buffers.
    [[nodiscard]] bool isWellFormed() const;

private:
    PixelBufferDescription m_description;
    int m_bitDepth;
    std::vector<std::vector<std::uint8_t>> m_planes;
    std::vector<int> m_bytesPerRow;
    QString m_chromaLocation;
};

using PixelBufferRef = std::shared_ptr<VideoPixelBuffer>;

} // namespace veltrana
