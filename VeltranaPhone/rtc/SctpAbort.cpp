#include "VeltranaPhone/rtc/SctpAbort.h"

#include <algorithm>
#include <array>

namespace veltrana::rtc {

namespace {

constexpr std::size_t commonHeaderSize = 12; // ports, verification tag, checksum
constexpr std::uint8_t abortChunkType = 6;

constexpr std::array<std::uint32_t, 256> crc32cTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0x82F63B78u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr auto table = crc32cTable();

} // namespace

std::uint32_t crc32c(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void SctpAssociationEnd::observeOutgoing(const std::uint8_t *packet, std::size_t size)
{
    if (size < commonHeaderSize)
        return;
    // Tag 0 is the INIT's, before the peer has named its own.
    if (packet[4] == 0 && packet[5] == 0 && packet[6] == 0 && packet[7] == 0)
        return;
    std::lock_guard lock(m_mutex);
    if (!m_header || !std::equal(m_header->begin(), m_header->end(), packet))
        m_header.emplace(packet, packet + 8);
}

std::optional<std::vector<std::uint8_t>> SctpAssociationEnd::abortPacket() const
{
    std::vector<std::uint8_t> packet;
    {
        std::lock_guard lock(m_mutex);
        if (!m_header)
            return std::nullopt;
        packet = *m_header;
    }
    // The peer's own tag with the T bit clear, and a chunk without causes.
    packet.insert(packet.end(), {0, 0, 0, 0, abortChunkType, 0, 0, 4});
    const std::uint32_t checksum = crc32c(packet.data(), packet.size());
    // SCTP carries the CRC's bytes least significant first.
    for (int i = 0; i < 4; ++i)
        packet[8 + std::size_t(i)] = std::uint8_t(checksum >> (8 * i));
    return packet;
}

} // namespace veltrana::rtc
