#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

namespace veltrana::rtc::testing {

// Makes a webrtcbin answer receiver reference times with delays since the last report, as a
// game server's WebRTC stack does, so a receive-only client can measure its round trip.
void echoReferenceTimes(GstElement *webrtc);

} // namespace veltrana::rtc::testing
