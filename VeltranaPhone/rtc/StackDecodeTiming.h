#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

namespace veltrana::rtc {

// How long the stack's own decoders (GStreamer elements) take per picture, which the layer's
// reports do not say: probes on the element time each buffer from entering its sink pad to the
// picture of the same PTS leaving its source pad. Process-wide running total in seconds, read by
// the statistics as differences.
void timeStackDecoder(GstElement *decoder);
[[nodiscard]] double stackDecodeSeconds();

} // namespace veltrana::rtc
