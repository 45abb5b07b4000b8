#include "VeltranaPhone/rtc/BurstPacer.h"

#include <algorithm>

namespace veltrana::rtc {

BurstPacer::Clock::time_point BurstPacer::due(std::uint32_t rtpTimestamp, Clock::time_point now)
{
    Clock::time_point due = now;
    if (m_previous) {
        const auto step = std::int32_t(rtpTimestamp - m_previous->rtpTimestamp);
        // A quarter of a second between frames is a stream that stopped, not a burst.
        if (step > 0 && step <= 22500) {
            const auto spacing = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(double(step) / 90000.0 * spacingShare));
            due = std::max(now, m_previous->due + std::min<Clock::duration>(spacing, longestSpacing));
            if (due - now > longestDelay)
                due = now;
        }
    }
    m_previous = Previous{rtpTimestamp, due};
    return due;
}

} // namespace veltrana::rtc
