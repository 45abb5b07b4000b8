#pragma once

#include "VeltranaPhone/media/DecodedVideoFrame.h"
#include "VeltranaPhone/rtc/VideoFrames.h"

namespace veltrana {

// Our decoders' pictures travel through the stack as native buffers: the decoder's own memory
// with the colour tags the bitstream carried, nothing copied. The frame's format names the
// nearest of the stack's layouts (I420 for 8-bit planar, NV12, P010 for 10-bit) for sinks that
// only look at it.
[[nodiscard]] rtc::VideoFrame toRtcVideoFrame(const DecodedVideoFrame &frame);

} // namespace veltrana
