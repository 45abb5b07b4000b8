// H.265 RTP payloads (single NAL unit packets, aggregation packets, fragmentation units, PACI)
// through our own depacketizer. The first byte: decoding order numbers present or not, and now
// and then a small unit bound, so the cut-short path is reached with short inputs.
#include "FuzzNalUnitPackets.h"

#include "VeltranaPhone/rtc/H265RtpDepacketizer.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const std::uint8_t options = input.byte();
    rtc::H265RtpDepacketizer depacketizer(options & 2,
                                          options & 1 ? std::size_t(options) * 8 : rtc::H265RtpDepacketizer::defaultMaximumUnitBytes);
    fuzz::pushNalUnitPackets(input, depacketizer);
    return 0;
}
