/*
 * Builds a fresh list of three codecs per call; AV1 carries no format parameters.
 */
#include "VeltranaPhone/rtc/VideoDecoder.h"

namespace veltrana::rtc {

std::vector<VideoCodecInfo> defaultVideoCodecs()
{
    return {
        {"H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}}},
        {"H265", {{"profile-id", "1"}}},
        {"AV1", {}},
    };
}

} // namespace veltrana::rtc
