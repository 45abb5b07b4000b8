#pragma once

#include "VeltranaPhone/media/DecodedVideoFormat.h"
#include "VeltranaPhone/media/FourCharacterCode.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace veltrana {

// A picture the display layer can show: NV12/P010 (two planes, chroma interleaved) or I420 (three
// planes; 8-bit, or 10-bit 'p420' with each value in the low bits of its 16-bit word), with its
// pixel format code and colour attachments. The planes are views into memory the buffer keeps
// alive: its own, a pool's (returned when the last reference goes), or a decoder's picture held
// until it is no longer shown, which is how decoded pictures reach the screen without a copy.
class VideoPixelBuffer
{
public:
    // Owns the given planes.
    VideoPixelBuffer(PixelBufferDescription description, int bitDepth,
                     std::vector<std::vector<std::uint8_t>> planes, std::vector<int> bytesPerRow);
    // Views into memory that `storage` keeps alive.
    VideoPixelBuffer(PixelBufferDescription description, int bitDepth, std::vector<std::span<std::uint8_t>> planes,
                     std::vector<int> bytesPerRow, std::shared_ptr<const void> storage);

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
    // Wide samples hold their value in the low bits (planar 10-bit) rather than the top bits (P010).
    [[nodiscard]] bool samplesInLowBits() const { return m_bitDepth > 8 && planeCount() == 3; }
    // "Center", "Left", ... as the chroma siting attachment; empty when the picture carries none.
    [[nodiscard]] const QString &chromaLocation() const { return m_chromaLocation; }
    void setChromaLocation(QString location) { m_chromaLocation = std::move(location); }

    // Every plane present and large enough for its rows; the display only reads such buffers.
    [[nodiscard]] bool isWellFormed() const;

private:
    PixelBufferDescription m_description;
    int m_bitDepth;
    std::vector<std::span<std::uint8_t>> m_planes;
    std::vector<int> m_bytesPerRow;
    std::shared_ptr<const void> m_storage;
    QString m_chromaLocation;
};

using PixelBufferRef = std::shared_ptr<VideoPixelBuffer>;

} // namespace veltrana
