/*
 * Splits a compound RTCP packet into views of its packets by following their length fields, and
 * completes a newly written packet by padding it and filling in its length.
 */
#include "VeltranaPhone/rtc/RtcpBytes.h"

namespace veltrana::rtc::rtcpbytes {

std::optional<std::vector<PacketView>> packetsOf(const std::uint8_t *data, std::size_t size)
{
    std::vector<PacketView> packets;
    std::size_t offset = 0;
    while (offset < size) {
        if (size - offset < 4 || (data[offset] >> 6) != 2)
            return std::nullopt;
        // The field counts 32-bit words less one, so 6 means 28 bytes.
        const std::size_t length = (std::size_t(get16(data + offset + 2)) + 1) * 4;
        if (length > size - offset)
            return std::nullopt;
        packets.push_back({offset, length, data[offset + 1], std::uint8_t(data[offset] & 0x1f)});
        offset += length;
    }
    if (packets.empty())
        return std::nullopt;
    return packets;
}

void finishPacket(std::vector<std::uint8_t> &out, std::size_t offset)
{
    // Ten bytes are padded to twelve, which gives a field of 2. The four header bytes must already
    // be in place.
    while ((out.size() - offset) % 4 != 0)
        out.push_back(0);
    const std::size_t words = (out.size() - offset) / 4 - 1;
    out[offset + 2] = std::uint8_t(words >> 8);
    out[offset + 3] = std::uint8_t(words);
}

} // namespace veltrana::rtc::rtcpbytes
