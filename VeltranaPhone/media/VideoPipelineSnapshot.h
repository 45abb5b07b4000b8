#pragma once

#include "VeltranaPhone/media/DecodedVideoFormat.h"

#include <cstdint>
#include <optional>

namespace veltrana {

// The video path's counters, timings and display-layer figures, as the statistics overlay shows them.
struct VideoPipelineSnapshot
{
    std::int64_t callbackFrames = 0;
    // Software-decoded (I420) pictures made ready for the display, each by a wrap of the
    // decoder's planes; `averageConversionMs` is the time a wrap takes.
    std::int64_t softwareConvertedFrames = 0;
    std::int64_t enqueuedFrames = 0;
    std::int64_t droppedFrames = 0;
    std::int64_t backpressureEvents = 0;
    std::int64_t rendererFailures = 0;
    std::int64_t rendererFlushes = 0;
    double averageConversionMs = 0;
    double averageSampleCreationMs = 0;
    std::int64_t avTotalFrames = 0;
    std::int64_t avDroppedFrames = 0;
    std::int64_t avCorruptedFrames = 0;
    double avAccumulatedFrameDelayMs = 0;
    std::optional<DecodedVideoFormat> decodedVideoFormat;
};

// One frame's journey through the renderer; only frames that arrive while diagnostics are on carry one.
struct VideoFrameTrace
{
    std::uint64_t signpostID = 0;
};

// The display layer's cumulative performance figures, as one load reports them.
struct VideoLayerMetrics
{
    std::int64_t totalFrames = 0;
    std::int64_t droppedFrames = 0;
    std::int64_t corruptedFrames = 0;
    double accumulatedFrameDelaySeconds = 0;
    bool operator==(const VideoLayerMetrics &) const = default;
};

} // namespace veltrana
