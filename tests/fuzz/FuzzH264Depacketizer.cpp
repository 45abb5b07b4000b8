// H.264 RTP payloads (single NAL units, STAP-A, FU-A and the forms never agreed to) through our
// own depacketizer; the first byte picks a small unit bound now and then, so the cut-short path
// is reached with short inputs.
#include "FuzzNalUnitPackets.h"

#include "VeltranaPhone/rtc/H264RtpDepacketizer.h"

using namespace veltrana;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Reader input(data, size);
    const std::uint8_t bound = input.byte();
    rtc::H264RtpDepacketizer depacketizer(bound & 1 ? std::size_t(bound) * 8 : rtc::H264RtpDepacketizer::defaultMaximumUnitBytes);
    fuzz::pushNalUnitPackets(input, depacketizer);
    return 0;
}
