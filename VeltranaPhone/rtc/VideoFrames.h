#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veltrana::rtc {

struct VideoCodecInfo
{
    std::string name; // "H264", "H265", "AV1"
    std::map<std::string, std::string> parameters; // "profile-id" → "1"
};

// One access unit as it left the depacketizer: Annex B for H.264/H.265, a temporal unit of
// low-overhead OBUs (with size fields) for AV1.
struct EncodedVideoFrame
{
    std::vector<std::uint8_t> data;
    std::uint32_t rtpTimestamp = 0;
    // Steady-clock time the first RTP packet of the unit reached us; latency is measured from it.
    std::chrono::steady_clock::time_point arrival;
    // A unit that follows lost packets; decoders should expect references to be missing.
    bool afterLoss = false;
    // Packets of the unit itself are missing: decoded, it would show damage.
    bool incomplete = false;
    // False when the unit's RTP timestamp could not be found: `rtpTimestamp` then means nothing,
    // and pacers show the unit at once rather than space it by a made-up value.
    bool rtpTimestampKnown = true;
};

enum class PixelFormat { i420, nv12, p010 };

// A picture in a buffer of the decoder that made it (ours keep their colour tags there). The
// stack passes it on unopened and by reference; the consumer that knows the kind looks inside.
class NativeVideoBuffer
{
public:
    virtual ~NativeVideoBuffer() = default;
};

struct VideoFrame
{
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::i420;
    // Planes the frame owns (pictures made in place).
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<int> strides;
    // Or views into the decoder's output buffer, which `storage` keeps alive: no copy on the way.
    std::vector<std::span<const std::uint8_t>> planeViews;
    std::shared_ptr<const void> storage;
    // Or a native buffer; then there are no planes at all.
    std::shared_ptr<const NativeVideoBuffer> native;
    std::uint32_t rtpTimestamp = 0;
    bool rtpTimestampKnown = true; // as for EncodedVideoFrame
    std::chrono::steady_clock::time_point arrival;

    [[nodiscard]] std::size_t planeCount() const { return planeViews.empty() ? planes.size() : planeViews.size(); }
    [[nodiscard]] std::span<const std::uint8_t> plane(std::size_t index) const
    {
        if (!planeViews.empty())
            return index < planeViews.size() ? planeViews[index] : std::span<const std::uint8_t>{};
        return index < planes.size() ? std::span<const std::uint8_t>(planes[index]) : std::span<const std::uint8_t>{};
    }
};

} // namespace veltrana::rtc
