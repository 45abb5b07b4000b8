#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::rtc::rtcpbytes {

inline std::uint16_t get16(const std::uint8_t *p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t get32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void put8(std::vector<std::uint8_t> &out, std::uint8_t value) { out.push_back(value); }
inline void put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value));
}
inline void put24(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    out.push_back(std::uint8_t(value >> 16));
    put16(out, std::uint16_t(value));
}
inline void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    put16(out, std::uint16_t(value >> 16));
    put16(out, std::uint16_t(value));
}

constexpr std::uint8_t senderReport = 200;
constexpr std::uint8_t receiverReport = 201;
constexpr std::uint8_t sourceDescription = 202;
constexpr std::uint8_t transportFeedback = 205; // RTPFB
constexpr std::uint8_t payloadFeedback = 206;   // PSFB

// One packet of a compound: where it starts, its whole size, its type and its count (or
// feedback format) field.
struct PacketView
{
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint8_t type = 0;
    std::uint8_t count = 0;
};

// The packets of a compound, or none when its framing does not hold (a length past the end, a
// version other than 2): such a compound is left as it is.
[[nodiscard]] std::optional<std::vector<PacketView>> packetsOf(const std::uint8_t *data, std::size_t size);

// Sets the length field of the packet that starts at `offset` of `out` and runs to its end.
void finishPacket(std::vector<std::uint8_t> &out, std::size_t offset);

} // namespace veltrana::rtc::rtcpbytes
