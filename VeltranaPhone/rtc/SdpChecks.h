#pragma once

#include "VeltranaPhone/rtc/RtcTypes.h"

#include <optional>
#include <string>

namespace veltrana::rtc {

// The stack's own parsers take nearly anything and fail later, silently; these catch outside
// input that cannot work before it reaches them. Each throws RtcError.
void validateSessionDescription(const std::string &sdp);
void validateIceCandidate(const IceCandidate &candidate);

// The first audio section of `sdp` that lists stereo Opus ("opus/48000/2"): its m-line index and
// that payload type, with its mid and the id of the MID header extension when it names one.
struct OpusSection
{
    int mline = 0;
    int payloadType = 0;
    std::string mid;
    std::optional<int> midExtensionId;
};
[[nodiscard]] std::optional<OpusSection> opusSectionOf(const std::string &sdp);

// The candidate line without an "a=" prefix, as webrtcbin wants it.
[[nodiscard]] std::string candidateAttribute(const std::string &sdp);

} // namespace veltrana::rtc
