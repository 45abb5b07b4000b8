#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <cstdint>
#include <string>

namespace veltrana::rtc {

// The channel count received Opus is decoded to for playout, from the caps webrtcbin gives the
// receive pad: stereo for plain Opus, 6 or 8 for the 5.1/7.1 multi-stream Opus a game offers.
// Other multi-stream layouts decode to stereo, folded down by the decoder branch. 0 when the
// stream is not Opus at all.
[[nodiscard]] int opusPlayoutChannels(const GstStructure *rtpCaps);

// Raw caps of decoded playout PCM, with the channel positions the playout buffer assumes:
// front left, front right, centre, LFE, back left, back right, side left, side right.
[[nodiscard]] std::string playoutPcmCaps(int channels, int sampleRate);

} // namespace veltrana::rtc
