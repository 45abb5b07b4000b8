/*
 * Keeps arrival times under sequence numbers widened to 64 bits and turns them into RTCP feedback
 * packets. record() files an arrival and moves the window's start back when a late packet comes
 * in. take() cuts everything from that start into packets of bounded length, has packet() encode
 * each, and then moves the start past the newest arrival. Nothing here locks, so calls must not
 * overlap.
 */
#include "VeltranaPhone/rtc/TransportFeedback.h"

#include "VeltranaPhone/rtc/RtcpBytes.h"

#include <algorithm>

namespace veltrana::rtc {

using namespace rtcpbytes;

namespace {

constexpr std::int64_t referenceUnitMicros = 64'000;
constexpr std::int64_t deltaUnitMicros = 250;
enum Status : std::uint8_t { notReceived = 0, smallDelta = 1, largeDelta = 2 };

} // namespace

void TransportFeedback::record(std::uint16_t transportSequence, Clock::time_point arrival)
{
    std::int64_t sequence = transportSequence;
    if (m_highest) {
        // The signed 16-bit difference finds the nearest sequence across a wrap: with a highest of
        // 1114111 (low bits 65535), an incoming 2 differs by 3 and becomes 1114114.
        sequence = *m_highest + std::int16_t(transportSequence - std::uint16_t(*m_highest));
        // Too old to be told apart from a sequence that wrapped: nothing to report.
        if (sequence < *m_highest - 0x7000)
            return;
    } else {
        sequence += 1 << 20; // room below for late packets of the first wrap
    }
    const std::int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
    if (!m_arrivals.emplace(sequence, micros).second)
        return; // a duplicate keeps its first arrival
    m_highest = std::max(m_highest.value_or(sequence), sequence);
    // A late packet pulls the start back, so the next feedback covers it and everything after it
    // again.
    if (!m_windowStart || sequence < *m_windowStart)
        m_windowStart = sequence;
    // Forget arrivals that are both reported and old.
    const std::int64_t newest = micros;
    while (!m_arrivals.empty()) {
        const auto oldest = m_arrivals.begin();
        if (oldest->first >= *m_windowStart || newest - oldest->second < std::chrono::microseconds(kept).count())
            break;
        m_arrivals.erase(oldest);
    }
}

bool TransportFeedback::pending() const
{
    return m_windowStart && m_arrivals.lower_bound(*m_windowStart) != m_arrivals.end();
}

std::vector<std::vector<std::uint8_t>> TransportFeedback::take(std::uint32_t senderSsrc, std::uint32_t mediaSsrc)
{
    std::vector<std::vector<std::uint8_t>> packets;
    if (!pending())
        return packets;
    auto from = m_arrivals.lower_bound(*m_windowStart);
    const std::int64_t last = m_arrivals.rbegin()->first;
    while (from != m_arrivals.end()) {
        const std::int64_t first = from->first;
        // Sequences 0 to 999 without a gap become 0-399, 400-799 and 800-999.
        const std::int64_t end = std::min<std::int64_t>(last, first + std::int64_t(statusesPerPacket) - 1);
        packets.push_back(packet(senderSsrc, mediaSsrc, first, end));
        // The next packet starts at a sequence that did arrive, which packet() relies on when it
        // looks up `first`.
        from = m_arrivals.upper_bound(end);
    }
    m_windowStart = last + 1;
    return packets;
}

std::vector<std::uint8_t> TransportFeedback::packet(std::uint32_t senderSsrc, std::uint32_t mediaSsrc, std::int64_t first,
                                                    std::int64_t last)
{
    const std::size_t count = std::size_t(last - first + 1);
    // Whole 64 ms steps; the first delta carries the rest. An arrival at 130000 µs gives reference
    // 2 and a delta of 8 units (2000 µs).
    const std::int64_t reference = m_arrivals.at(first) / referenceUnitMicros;
    std::vector<std::uint8_t> statuses(count, notReceived);
    std::vector<std::int32_t> deltas;
    std::int64_t previous = reference * referenceUnitMicros;
    for (auto it = m_arrivals.find(first); it != m_arrivals.end() && it->first <= last; ++it) {
        const std::int64_t units = (it->second - previous) / deltaUnitMicros;
        const std::int64_t clamped = std::clamp<std::int64_t>(units, -32768, 32767);
        // Advances by what was written, not by the true arrival, so rounding does not add up:
        // offsets 0, 300 and 600 µs give deltas 0, 1, 1.
        previous += clamped * deltaUnitMicros;
        // One byte holds 0 to 255; a longer gap or a negative delta from reordering takes two.
        statuses[std::size_t(it->first - first)] = clamped >= 0 && clamped <= 255 ? smallDelta : largeDelta;
        deltas.push_back(std::int32_t(clamped));
    }

    std::vector<std::uint8_t> out;
    put8(out, 0x80 | 15);
    put8(out, transportFeedback);
    put16(out, 0);
    put32(out, senderSsrc);
    put32(out, mediaSsrc);
    put16(out, std::uint16_t(first));
    put16(out, std::uint16_t(count));
    put24(out, std::uint32_t(reference) & 0xffffff);
    put8(out, m_feedbackCount++);
    // Long runs of one status as run-length chunks, the rest as two-bit vectors of seven.
    for (std::size_t i = 0; i < count;) {
        std::size_t run = 1;
        // 8191 is the most the chunk's 13-bit length can hold.
        while (i + run < count && statuses[i + run] == statuses[i] && run < 8191)
            ++run;
        // A vector covers seven statuses in the same 16 bits, so from 14 on a run chunk replaces
        // at least two. Twenty small deltas give 0x2014.
        if (run >= 14) {
            put16(out, std::uint16_t(statuses[i] << 13 | run));
            i += run;
            continue;
        }
        // Places past the end are filled with `notReceived`, which has no delta.
        std::uint16_t chunk = 0xc000;
        for (std::size_t k = 0; k < 7; ++k)
            chunk |= std::uint16_t((i + k < count ? statuses[i + k] : std::uint8_t(notReceived)) << (12 - 2 * k));
        put16(out, chunk);
        i += 7;
    }
    // Only received packets have a delta, so `next` advances apart from `i`.
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (statuses[i] == smallDelta)
            put8(out, std::uint8_t(deltas[next++]));
        else if (statuses[i] == largeDelta)
            put16(out, std::uint16_t(std::int16_t(deltas[next++])));
    }
    finishPacket(out, 0);
    return out;
}

} // namespace veltrana::rtc
