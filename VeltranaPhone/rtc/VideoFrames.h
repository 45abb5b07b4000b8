#pragma once

#include <chrono>
#include <cstdint>
#include <map>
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
};

enum class PixelFormat { i420, nv12, p010 };

struct VideoFrame
{
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::i420;
    std::vector<std::vector<std::uint8_t>> planes;
    std::vector<int> strides;
    std::uint32_t rtpTimestamp = 0;
    std::chrono::steady_clock::time_point arrival;
};

} // namespace veltrana::rtc
