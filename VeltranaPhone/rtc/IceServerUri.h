#pragma once

#include "VeltranaPhone/rtc/RtcTypes.h"

#include <string>

namespace veltrana::rtc {

// One ICE server URL in webrtcbin's form: "stun:host:port" → "stun://host:port", and TURN with
// its credentials escaped into the URI ("turn://user:pass@host:port"). Empty for any other scheme.
[[nodiscard]] std::string iceServerUri(const IceServerConfig &server, const std::string &url);

} // namespace veltrana::rtc
