/*
 * Counts frames as they are delivered and hands the figures out as one set of local counters.
 * onFrame feeds the totals and a queue of frame times, from which counters derives the rate,
 * adding decode, drop and freeze figures that are kept outside the class. A mutex guards the
 * shared fields; the newest frame's time is atomic, so it can be read without the lock.
 */
#include "VeltranaPhone/gfn/stream/StreamVideoFrameCounter.h"

#include "VeltranaPhone/media/VideoFrameStatistics.h"
#include "VeltranaPhone/rtc/StackDecodeTiming.h"

namespace veltrana {

void StreamVideoFrameCounter::onFrame(const rtc::VideoFrame &frame)
{
    const std::uint64_t now = m_uptime();
    // The arrival is stamped on the steady clock, whatever clock the rate window runs on.
    const auto processing = std::chrono::steady_clock::now() - frame.arrival;
    const std::lock_guard lock(m_mutex);
    ++m_decoded;
    // A frame without an arrival stamp would add the whole time since the clock's epoch, so it
    // adds nothing, and neither does a negative span.
    if (frame.arrival.time_since_epoch().count() != 0 && processing.count() >= 0)
        m_processingSeconds += std::chrono::duration<double>(processing).count();
    m_width = frame.width;
    m_height = frame.height;
    m_recent.push_back(now);
    m_lastFrameAtNs.store(now, std::memory_order_relaxed);
    if (m_recent.size() > maximumWindowFrames)
        m_recent.pop_front();
}

std::optional<LocalVideoCounters> StreamVideoFrameCounter::counters() const
{
    const std::uint64_t now = m_uptime();
    const std::lock_guard lock(m_mutex);
    if (m_decoded == 0)
        return std::nullopt;
    // Old times are dropped on reading, so the rate of a stalled stream sinks to 0 although no new
    // frame comes to push them out.
    while (!m_recent.empty() && now - m_recent.front() >= rateWindowNs)
        m_recent.pop_front();
    LocalVideoCounters counters;
    counters.framesDecoded = double(m_decoded);
    // The window is one second wide, so the number of times left in it is already the rate.
    counters.framesPerSecond = double(m_recent.size());
    counters.frameWidth = m_width;
    counters.frameHeight = m_height;
    counters.totalProcessingDelaySeconds = m_processingSeconds;
    const VideoFrameStatistics::Values video = VideoFrameStatistics::snapshot();
    counters.decoderImplementation = video.decoderImplementation;
    // Ours time their own pictures; the stack's decoder is timed by the layer.
    counters.totalDecodeTimeSeconds = video.totalDecodeTimeSeconds + rtc::stackDecodeSeconds();
    counters.framesDropped = double(video.framesDropped);
    counters.freezeCount = double(video.freezeCount);
    counters.totalFreezeDurationSeconds = video.totalFreezeDurationSeconds;
    return counters;
}

void StreamVideoFrameCounter::reset()
{
    // With the total back at 0, counters returns nothing until another frame arrives.
    const std::lock_guard lock(m_mutex);
    m_recent.clear();
    m_decoded = 0;
    m_processingSeconds = 0;
    VideoFrameStatistics::restartPresentation();
    m_lastFrameAtNs.store(0, std::memory_order_relaxed);
    m_width = 0;
    m_height = 0;
}

} // namespace veltrana
