#pragma once

#include "VeltranaPhone/gfn/input/Uptime.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsLocalCounters.h"
#include "VeltranaPhone/rtc/MediaTracks.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace veltrana {

// Frame figures of the remote video as it leaves the decoder: the layer's reports carry packets
// and bytes but no frame counters. Fed on the media thread that delivers frames, read anywhere.
// Decode time, drops, freezes and the decoder's name come from VideoFrameStatistics; the
// processing delay is each frame's time from its first packet's arrival to leaving the decoder.
class StreamVideoFrameCounter : public rtc::VideoSink
{
public:
    static constexpr std::uint64_t rateWindowNs = 1'000'000'000;
    // Bounds the window at any plausible frame rate.
    static constexpr std::size_t maximumWindowFrames = 1024;

    explicit StreamVideoFrameCounter(UptimeFunction uptime) : m_uptime(std::move(uptime)) {}

    void onFrame(const rtc::VideoFrame &frame) override;
    // The running total, the newest size and the frames of the last second; none before a frame.
    [[nodiscard]] std::optional<LocalVideoCounters> counters() const;
    void reset();
    // Uptime of the newest frame; 0 before the first.
    [[nodiscard]] std::uint64_t lastFrameAtNs() const { return m_lastFrameAtNs.load(std::memory_order_relaxed); }

private:
    UptimeFunction m_uptime;
    mutable std::mutex m_mutex;
    mutable std::deque<std::uint64_t> m_recent;
    std::uint64_t m_decoded = 0;
    double m_processingSeconds = 0;
    int m_width = 0;
    int m_height = 0;
    std::atomic<std::uint64_t> m_lastFrameAtNs{0};
};

} // namespace veltrana
