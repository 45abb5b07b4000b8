#pragma once

namespace veltrana {

// The once-a-second statistics of a stream, started when media flows and stopped when it ends.
class StreamStatsTimer
{
public:
    virtual ~StreamStatsTimer() = default;
    // Does nothing while already running.
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace veltrana
