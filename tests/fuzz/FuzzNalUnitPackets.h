#pragma once

#include "FuzzRtpPayloads.h"

#include "VeltranaPhone/rtc/NalUnitRtpDepacketizer.h"

#include <algorithm>

// H.264 or H.265 payloads through our own depacketizer (the stack's rtph26xdepay is not on this
// road), checking what it hands on.
namespace veltrana::fuzz {

inline void pushNalUnitPackets(Reader &input, rtc::NalUnitRtpDepacketizer &depacketizer)
{
    forEachPayload(input, [&depacketizer](std::uint8_t, const std::uint8_t *payload, std::size_t length,
                                          std::uint16_t sequence, std::uint32_t timestamp, bool marker) {
        const auto result = depacketizer.push(payload, length, sequence, timestamp, marker);
        // At most the unit that ended and one that began and ended in this packet; each an
        // Annex-B byte stream from its first byte.
        if (result.frames.size() > 2)
            __builtin_trap();
        static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
        for (const auto &frame : result.frames)
            if (frame.data.size() < 4 || !std::equal(startCode, startCode + 4, frame.data.begin()))
                __builtin_trap();
    });
}

} // namespace veltrana::fuzz
