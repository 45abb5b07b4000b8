#pragma once

#include "VeltranaPhone/rtc/RtcTypes.h"

#include <string>

namespace veltrana::rtc {

// The stack's own parsers take nearly anything and fail later, silently; these catch outside
// input that cannot work before it reaches them. Each throws RtcError.
void validateSessionDescription(const std::string &sdp);
void validateIceCandidate(const IceCandidate &candidate);

// The candidate line without an "a=" prefix, as webrtcbin wants it.
[[nodiscard]] std::string candidateAttribute(const std::string &sdp);

} // namespace veltrana::rtc
