#pragma once

#include "VeltranaPhone/media/DecodedVideoFrame.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

namespace veltrana {

// The stack's frame keeps its planes in tightly packed copies and knows no 10-bit planar layout:
// 8-bit pictures become I420 or NV12, 10-bit ones P010 (value in the top bits, UV interleaved).
[[nodiscard]] rtc::VideoFrame toRtcVideoFrame(const DecodedVideoFrame &frame);

} // namespace veltrana
