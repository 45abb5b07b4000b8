#pragma once

#include <cstdint>
#include <vector>

namespace veltrana::rtc::testing {

// The sending half of AV1 over RTP, for test peers only: splits a low-overhead temporal unit into
// RTP payloads (aggregation header + length-prefixed OBU elements, fragments across packets).
struct Av1Payload
{
    std::vector<std::uint8_t> bytes;
    bool marker = false;
};

[[nodiscard]] std::vector<Av1Payload> packetizeAv1TemporalUnit(const std::vector<std::uint8_t> &unit, std::size_t mtu = 1200);

} // namespace veltrana::rtc::testing
