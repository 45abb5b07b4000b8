#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// The SCTP stack under webrtcbin offers no way to end an association: stopping it only goes
// quiet, and the peer learns of the end when its heartbeats fail, many seconds later. An ABORT
// (RFC 9260 §3.3.7) ends it at once; it needs the ports and the peer's verification tag, which
// every packet we send after the handshake carries.
class SctpAssociationEnd
{
public:
    // Called with each SCTP packet we send (on a streaming thread).
    void observeOutgoing(const std::uint8_t *packet, std::size_t size);
    // A whole ABORT packet for the association seen so far, or nothing before the handshake.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> abortPacket() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::uint8_t>> m_header; // ports and tag as sent
};

// CRC-32C (Castagnoli), as SCTP's checksum uses it.
[[nodiscard]] std::uint32_t crc32c(const std::uint8_t *data, std::size_t size);

} // namespace veltrana::rtc
