/*
 * Remembers when each RTP timestamp first arrived and derives timing figures per stream from it.
 * record feeds both the arrival list and the jitter estimate, and recordRelease later looks the
 * arrival up to total the time spent in the jitter buffer. Jitter and spread need setClockRate
 * first, while arrivals are kept without it. One mutex guards all state, and the getters return
 * copies.
 */
#include "VeltranaPhone/rtc/RtpArrivalClock.h"

#include <algorithm>
#include <cmath>

namespace veltrana::rtc {

namespace {
constexpr std::size_t maxEntries = 512;
}

void RtpArrivalClock::record(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now)
{
    std::lock_guard lock(m_mutex);
    // Runs before the duplicate check, so every packet counts towards jitter, not just the first
    // of a frame.
    measureJitter(ssrc, rtpTimestamp, now);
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
    // Searches from the newest entry, since the wanted frame is usually recent and a timestamp
    // that recurs after wrapping should give its latest arrival.
    auto it = std::find_if(m_entries.rbegin(), m_entries.rend(),
                           [&](const Entry &e) { return e.ssrc == ssrc && e.rtpTimestamp == rtpTimestamp; });
    return it == m_entries.rend() ? std::nullopt : std::optional(it->arrival);
}

// Expects the caller to hold m_mutex. Streams whose clock rate is unknown or not positive are
// skipped.
void RtpArrivalClock::measureJitter(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now)
{
    const auto found = m_transit.find(ssrc);
    if (found == m_transit.end() || found->second.clockRate <= 0)
        return;
    Transit &transit = found->second;
    if (transit.any) {
        const double arrival = std::chrono::duration<double>(now - transit.lastArrival).count();
        // The signed difference handles both timestamp wrap and reordered packets, which give a
        // negative step.
        const double sent = double(std::int32_t(rtpTimestamp - transit.lastTimestamp)) / transit.clockRate;
        // At 90000 Hz a step of 3000 is 33.3 ms; if the packets came 53.3 ms apart, the 20 ms
        // deviation moves a jitter of 0 to 1.25 ms.
        transit.jitterSeconds += (std::abs(arrival - sent) - transit.jitterSeconds) / 16.0;
        transit.rtpSeconds += sent;
    }
    transit.spread.add(transit.rtpSeconds, now);
    transit.any = true;
    transit.lastArrival = now;
    transit.lastTimestamp = rtpTimestamp;
}

void RtpArrivalClock::setClockRate(std::uint32_t ssrc, int clockRate)
{
    std::lock_guard lock(m_mutex);
    Transit &transit = m_transit[ssrc];
    // Repeating the same rate keeps the running figures; a new rate restarts them, as older steps
    // were scaled by another clock.
    if (transit.clockRate != clockRate)
        transit = Transit{clockRate};
}

std::map<std::uint32_t, double> RtpArrivalClock::interarrivalJitter() const
{
    std::lock_guard lock(m_mutex);
    std::map<std::uint32_t, double> jitter;
    for (const auto &[ssrc, transit] : m_transit)
        if (transit.any)
            jitter.emplace(ssrc, transit.jitterSeconds);
    return jitter;
}

std::map<std::uint32_t, double> RtpArrivalClock::arrivalSpread() const
{
    return spreadFigure(&ArrivalSpread::spreadSeconds);
}

std::map<std::uint32_t, double> RtpArrivalClock::firstRequestWait() const
{
    return spreadFigure(&ArrivalSpread::firstRequestSeconds);
}

std::map<std::uint32_t, double> RtpArrivalClock::spreadFigure(std::optional<double> (ArrivalSpread::*figure)() const) const
{
    std::lock_guard lock(m_mutex);
    std::map<std::uint32_t, double> figures;
    // Streams for which the chosen figure has no value yet are left out, rather than reported as
    // zero.
    for (const auto &[ssrc, transit] : m_transit)
        if (const auto seconds = (transit.spread.*figure)())
            figures.emplace(ssrc, *seconds);
    return figures;
}

void RtpArrivalClock::recordRelease(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now)
{
    // arrivalOf locks the mutex itself and the mutex is not recursive, so this must come before
    // the lock below.
    const std::optional<TimePoint> arrival = arrivalOf(ssrc, rtpTimestamp);
    std::lock_guard lock(m_mutex);
    Released &released = m_released[ssrc];
    if (released.any && released.lastTimestamp == rtpTimestamp)
        return; // a later packet of a unit already counted
    const std::uint32_t step = rtpTimestamp - released.lastTimestamp;
    // Steps of half the 32-bit range or more are backward moves. The first unit has no step, so it
    // adds to the units but not to the samples.
    const bool stepped = released.any && step > 0 && step < 0x8000'0000u;
    // Updated even when the arrival is unknown, so the next step is still measured from this unit.
    released.lastTimestamp = rtpTimestamp;
    released.any = true;
    if (!arrival || now < *arrival)
        return;
    const double delay = std::chrono::duration<double>(now - *arrival).count();
    JitterBufferTotals &totals = released.totals;
    totals.emittedUnits += 1;
    totals.delaySeconds += delay;
    // A step of more than 120 ms of 48 kHz audio is a gap (or a reordering), not one packet.
    if (stepped && step <= 5760) {
        totals.emittedSamples += step;
        // A 960-sample step delayed by 0.05 s adds 48, and dividing by the samples gives back the
        // mean delay.
        totals.sampleDelaySeconds += delay * step;
    }
}

std::map<std::uint32_t, RtpArrivalClock::JitterBufferTotals> RtpArrivalClock::jitterBufferTotals() const
{
    std::lock_guard lock(m_mutex);
    std::map<std::uint32_t, JitterBufferTotals> totals;
    for (const auto &[ssrc, released] : m_released)
        totals.emplace(ssrc, released.totals);
    return totals;
}

} // namespace veltrana::rtc
