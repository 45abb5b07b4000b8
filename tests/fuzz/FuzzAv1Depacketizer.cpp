// RTP payloads of an AV1 stream, through the depacketizer's public interface only; flags with
// bits 1-5 all set leave the unit in progress.
#include "FuzzRtpPayloads.h"

#include "VeltranaPhone/rtc/Av1RtpDepacketizer.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    rtc::Av1RtpDepacketizer depacketizer;
    fuzz::forEachPayload(input, [&depacketizer](std::uint8_t flags, const std::uint8_t *payload, std::size_t length,
                                                std::uint16_t sequence, std::uint32_t timestamp, bool marker) {
        (void)depacketizer.push(payload, length, sequence, timestamp, marker);
        if ((flags & 0x3e) == 0x3e)
            depacketizer.reset();
    });
    return 0;
}
