#include "VeltranaPhone/media/FrameDelayPolicy.h"

#include <algorithm>
#include <vector>

namespace veltrana {

FrameDelayPolicy::Duration FrameDelayPolicy::spacing() const
{
    // The median: one unit held up by the network, and the burst behind it, say nothing of the rate.
    std::vector<Duration> sorted(m_spacings.begin(), m_spacings.end());
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    return sorted[sorted.size() / 2];
}

void FrameDelayPolicy::noteUnit(Duration spacing, int delayInUse)
{
    m_spacings.push_back(spacing);
    if (m_spacings.size() > 2 * window)
        m_spacings.pop_front();
    if (m_delay != 2 || delayInUse != 2)
        return;
    // A sender that now spaces its units well past what one took (a lower frame rate) leaves
    // delay 1 room: tried at once, as a stream that changed.
    const bool roomNow = m_slowUnit > Duration::zero() && m_spacings.size() >= window
                         && this->spacing() * 4 >= m_slowUnit * 5;
    if (++m_unitsAtTwo >= m_retryAfter || roomNow) {
        m_delay = 1;
        m_trying = true;
        restartWindow();
    }
}

void FrameDelayPolicy::restartWindow()
{
    m_decodes.clear();
    m_wait = Duration::zero();
}

void FrameDelayPolicy::noteDecodeTime(Duration decode, bool keyFrame)
{
    if (m_delay != 1 || keyFrame || m_spacings.empty())
        return;
    const Duration spaced = spacing();
    m_decodes.push_back({decode, m_wait + decode});
    m_wait = std::max(Duration::zero(), m_wait + decode - spaced);
    if (m_decodes.size() > window)
        m_decodes.pop_front();
    if (m_decodes.size() < window || m_spacings.size() < window)
        return;
    Duration decoding = Duration::zero();
    Duration late = Duration::zero();
    for (const Decoded &unit : m_decodes) {
        decoding += unit.decode;
        late += unit.latency;
    }
    const auto units = std::int64_t(window);
    const bool slowUnits = decoding > spaced * units;
    const bool fallsBehind = slowUnits || late > 2 * spaced * units;
    if (fallsBehind) {
        const std::size_t first = slowUnits ? firstRetryAfterSlowUnits : firstRetryAfter;
        const std::size_t longest = slowUnits ? longestRetryAfterSlowUnits : longestRetryAfter;
        m_retryAfter = m_trying ? std::clamp(m_retryAfter * 2, first, longest) : first;
        m_slowUnit = slowUnits ? decoding / units : Duration::zero();
        m_delay = 2;
        m_unitsAtTwo = 0;
        m_trying = false;
        restartWindow();
    } else if (m_trying) {
        // A whole window kept up: delay 1 holds, and a later fall starts the waits afresh.
        m_trying = false;
        m_retryAfter = firstRetryAfter;
    }
}

} // namespace veltrana
