#include "VeltranaPhone/rtc/RtpArrivalClock.h"

#include <algorithm>

namespace veltrana::rtc {

namespace {
constexpr std::size_t maxEntries = 512;
}

void RtpArrivalClock::record(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now)
{
    std::lock_guard lock(m_mutex);
    // Packets of one frame arrive together; checking the recent tail is enough to keep the first.
    const auto recent = m_entries.size() > 32 ? m_entries.end() - 32 : m_entries.begin();
    if (std::any_of(recent, m_entries.end(), [&](const Entry &e) { return e.ssrc == ssrc && e.rtpTimestamp == rtpTimestamp; }))
        return;
    m_entries.push_back({ssrc, rtpTimestamp, now});
    if (m_entries.size() > maxEntries)
        m_entries.pop_front();
}

std::optional<RtpArrivalClock::TimePoint> RtpArrivalClock::arrivalOf(std::uint32_t ssrc, std::uint32_t rtpTimestamp) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.rbegin(), m_entries.rend(),
                           [&](const Entry &e) { return e.ssrc == ssrc && e.rtpTimestamp == rtpTimestamp; });
    return it == m_entries.rend() ? std::nullopt : std::optional(it->arrival);
}

} // namespace veltrana::rtc
