#pragma once

#include "VeltranaPhone/media/StreamStatistics.h"

namespace veltrana {

// The stream health log as the statistics see it: each video sample is offered once; while a log
// is open it fills `stats.device` and writes one row, otherwise it does nothing.
class StreamHealthLog
{
public:
    virtual ~StreamHealthLog() = default;
    virtual void recordSample(StreamStats &stats) = 0;
};

} // namespace veltrana
