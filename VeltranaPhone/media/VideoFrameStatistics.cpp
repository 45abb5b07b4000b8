/*
 * Keeps the running totals in one shared State, where every access holds the same mutex. Shown
 * frames also pass through the freeze detector under that lock, and readers get a copy of the
 * values.
 */
#include "VeltranaPhone/media/VideoFrameStatistics.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace veltrana {

void FreezeDetector::frameShown(std::uint64_t uptimeNs)
{
    // The new time is stored even when the next test returns early, so a first or out-of-order
    // frame still becomes the reference for the following one. Zero stands for no earlier frame.
    const std::uint64_t last = std::exchange(m_lastShownNs, uptimeNs);
    if (last == 0 || uptimeNs <= last)
        return;
    const double interval = double(uptimeNs - last) / 1e9;
    if (!m_intervals.empty()) {
        const double mean = m_intervalSum / double(m_intervals.size());
        // At a mean of 0.033 s the limit is max(0.099, 0.183) = 0.183 s; at 0.1 s it is max(0.3,
        // 0.25) = 0.3 s.
        if (interval >= std::max(3 * mean, mean + 0.150)) {
            ++m_freezes;
            m_freezeSeconds += interval;
        }
    }
    // Added only after the test, so a long gap cannot raise the limit it is measured against.
    m_intervals.push_back(interval);
    m_intervalSum += interval;
    if (m_intervals.size() > historyLength) {
        m_intervalSum -= m_intervals.front();
        m_intervals.pop_front();
    }
}

void FreezeDetector::restart()
{
    // The freeze totals stay, since they run on across streams.
    m_lastShownNs = 0;
    m_intervals.clear();
    m_intervalSum = 0;
}

namespace {

struct State
{
    std::mutex lock;
    VideoFrameStatistics::Values values;
    FreezeDetector freezes;
};

State &state()
{
    static State shared;
    return shared;
}

} // namespace

void VideoFrameStatistics::setDecoderImplementation(const QString &name)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    s.values.decoderImplementation = name;
}

void VideoFrameStatistics::recordDecode(std::chrono::nanoseconds elapsed)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    ++s.values.framesDecoded;
    s.values.totalDecodeTimeSeconds += std::chrono::duration<double>(elapsed).count();
}

void VideoFrameStatistics::recordDrop()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    ++s.values.framesDropped;
}

void VideoFrameStatistics::recordShown(std::uint64_t uptimeNs)
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    ++s.values.framesShown;
    s.freezes.frameShown(uptimeNs);
    s.values.freezeCount = s.freezes.freezeCount();
    s.values.totalFreezeDurationSeconds = s.freezes.totalFreezeSeconds();
}

void VideoFrameStatistics::restartPresentation()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    s.freezes.restart();
}

VideoFrameStatistics::Values VideoFrameStatistics::snapshot()
{
    State &s = state();
    const std::lock_guard guard(s.lock);
    return s.values;
}

} // namespace veltrana
