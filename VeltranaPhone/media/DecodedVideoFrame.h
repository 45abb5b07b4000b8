#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct AVFrame;

namespace veltrana {

enum class DecodedPixelLayout {
    planar420, // Y, U, V planes (I420, or 10-bit in 16-bit little-endian words)
    semiPlanar420, // Y plane and interleaved UV (NV12, or P010 with the value in the top bits)
};

// Colour code points as ITU-T H.273 numbers them (the same numbers the bitstreams carry).
struct VideoColorTags
{
    int primaries = 2; // 1 BT.709, 9 BT.2020, 2 unspecified
    int transfer = 2; // 1 BT.709, 16 PQ, 18 HLG
    int matrix = 2; // 1 BT.709, 9 BT.2020 non-constant
    bool fullRange = false;

    bool operator==(const VideoColorTags &) const = default;
};

// A decoded picture as the decoders hand it on. It shares the decoder's own buffer where the
// picture came from software (no copy); a hardware surface is downloaded once into system memory.
class DecodedVideoFrame
{
public:
    // Takes a reference on `frame`; the caller keeps its own.
    explicit DecodedVideoFrame(const AVFrame *frame);

    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
    [[nodiscard]] DecodedPixelLayout layout() const { return m_layout; }
    [[nodiscard]] int bitDepth() const { return m_bitDepth; }
    [[nodiscard]] const VideoColorTags &color() const { return m_color; }
    [[nodiscard]] int planeCount() const { return m_layout == DecodedPixelLayout::planar420 ? 3 : 2; }
    [[nodiscard]] const std::uint8_t *plane(int index) const;
    [[nodiscard]] int stride(int index) const;
    [[nodiscard]] int planeHeight(int index) const { return index == 0 ? height() : (height() + 1) / 2; }
    [[nodiscard]] const AVFrame *avFrame() const { return m_frame.get(); }
    // HDR10 static metadata the bitstream carried with this picture.
    [[nodiscard]] bool hasMasteringDisplayMetadata() const { return m_masteringDisplay; }
    [[nodiscard]] bool hasContentLightLevel() const { return m_contentLightLevel; }

    std::uint32_t rtpTimestamp = 0;
    // False for a picture whose unit could not be told: pacers show it at once.
    bool rtpTimestampKnown = true;
    std::chrono::steady_clock::time_point arrival;
    int rotation = 0;

private:
    std::shared_ptr<const AVFrame> m_frame;
    DecodedPixelLayout m_layout = DecodedPixelLayout::planar420;
    int m_bitDepth = 8;
    VideoColorTags m_color;
    bool m_masteringDisplay = false;
    bool m_contentLightLevel = false;
};

} // namespace veltrana
