#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

namespace veltrana::rtc {

// SRTP's replay check takes a packet up to its window behind the newest one seen, 128 by
// default: a path that reorders by some milliseconds shuffles a burst (a key frame of a few
// hundred packets, and the retransmissions that answer its losses) further than that, and every
// packet it put behind the window was dropped as a replay, then asked for and dropped again. The
// window holds a few seconds of a 20 Mbit/s stream, far more than a key frame's burst (under 500
// packets at 1080p); a packet seen before is still refused.
inline constexpr unsigned srtpReplayWindow = 8192;

// Gives `element` the wide replay window when it is an SRTP decoder (any other element is left
// as it is). The decoder takes the size when it makes its session, at its first packet: call it
// when the element is made, as webrtcbin's "deep-element-added" reports it.
void widenSrtpReplayWindow(GstElement *element);

} // namespace veltrana::rtc
