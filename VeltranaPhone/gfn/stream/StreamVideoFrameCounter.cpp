#include "VeltranaPhone/gfn/stream/StreamVideoFrameCounter.h"

namespace veltrana {

void StreamVideoFrameCounter::onFrame(const rtc::VideoFrame &frame)
{
    const std::uint64_t now = m_uptime();
    const std::lock_guard lock(m_mutex);
    ++m_decoded;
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
    while (!m_recent.empty() && now - m_recent.front() >= rateWindowNs)
        m_recent.pop_front();
    LocalVideoCounters counters;
    counters.framesDecoded = double(m_decoded);
    counters.framesPerSecond = double(m_recent.size());
    counters.frameWidth = m_width;
    counters.frameHeight = m_height;
    return counters;
}

void StreamVideoFrameCounter::reset()
{
    const std::lock_guard lock(m_mutex);
    m_recent.clear();
    m_decoded = 0;
    m_lastFrameAtNs.store(0, std::memory_order_relaxed);
    m_width = 0;
    m_height = 0;
}

} // namespace veltrana
