#pragma once

#include "FuzzInput.h"

#include <cstdint>

// RTP payloads of one video stream as the depacketizer targets read them. Each packet: a flags
// byte (bit 0 the marker, the top two a step of the sequence number, so now and then a gap),
// a length byte, then the payload.
namespace veltrana::fuzz {

template<typename Push>
void forEachPayload(Reader &input, Push push)
{
    std::uint16_t sequence = 65530; // wraps within a short run
    std::uint32_t timestamp = 90000;
    while (!input.atEnd()) {
        const std::uint8_t flags = input.byte();
        std::size_t taken = 0;
        const std::uint8_t *payload = input.take(input.byte(), taken);
        sequence = std::uint16_t(sequence + 1 + (flags >> 6));
        const bool marker = flags & 1;
        push(flags, payload, taken, sequence, timestamp, marker);
        if (marker)
            timestamp += 1500;
    }
}

} // namespace veltrana::fuzz
