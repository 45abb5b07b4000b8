// RTP payloads of an AV1 stream, through the depacketizer's public interface only. Each packet:
// a flags byte (marker, sequence step), a length byte, then the payload.
#include "FuzzInput.h"

#include "VeltranaPhone/rtc/Av1RtpDepacketizer.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    rtc::Av1RtpDepacketizer depacketizer;
    std::uint16_t sequence = 65530; // wraps within a short run
    std::uint32_t timestamp = 90000;
    while (!input.atEnd()) {
        const std::uint8_t flags = input.byte();
        std::size_t taken = 0;
        const std::uint8_t *payload = input.take(input.byte(), taken);
        sequence = std::uint16_t(sequence + 1 + (flags >> 6)); // now and then a gap
        const bool marker = flags & 1;
        (void)depacketizer.push(payload, taken, sequence, timestamp, marker);
        if (marker)
            timestamp += 1500;
        if ((flags & 0x3e) == 0x3e)
            depacketizer.reset();
    }
    return 0;
}
