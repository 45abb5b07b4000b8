/*
 * Measures the round trip of an SCTP association from the time a data chunk is sent to the SACK
 * that acknowledges it. outgoing notes the send time of each TSN, and incoming matches the
 * acknowledgement, drops what it covers and returns the lowest recent sample. Both share their
 * state under one mutex.
 */
#include "VeltranaPhone/rtc/SctpRoundTrip.h"

#include "VeltranaPhone/rtc/RtcpBytes.h"

#include <algorithm>
#include <functional>

namespace veltrana::rtc {

using rtcpbytes::get16;
using rtcpbytes::get32;

namespace {

constexpr std::uint8_t dataChunk = 0;
constexpr std::uint8_t sackChunk = 3;
constexpr std::uint8_t interleavedDataChunk = 64;
constexpr std::size_t commonHeader = 12;
// Unacknowledged TSNs kept at most: a peer that never answers must not grow the map.
constexpr std::size_t keptTsns = 4096;

void forEachChunk(const std::uint8_t *packet, std::size_t size,
                  const std::function<void(std::uint8_t type, const std::uint8_t *chunk, std::size_t length)> &visit)
{
    for (std::size_t at = commonHeader; at + 4 <= size;) {
        const std::size_t length = get16(packet + at + 2);
        // A length below 4 would not cover the chunk header, and 0 would keep the loop in place
        // forever.
        if (length < 4 || at + length > size)
            return;
        visit(packet[at], packet + at, length);
        // Chunks start on 4-byte boundaries but the length leaves out padding: 17 moves on by 20.
        at += (length + 3) & ~std::size_t(3);
    }
}

// TSN order with wrap-around (serial number arithmetic).
bool notAfter(std::uint32_t tsn, std::uint32_t acknowledged)
{
    // For TSN 0xFFFFFFFE and acknowledged 1 the difference is -3, so it counts as covered.
    return std::int32_t(tsn - acknowledged) <= 0;
}

} // namespace

void SctpRoundTrip::outgoing(const std::uint8_t *packet, std::size_t size, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    forEachChunk(packet, size, [&](std::uint8_t type, const std::uint8_t *chunk, std::size_t length) {
        if ((type != dataChunk && type != interleavedDataChunk) || length < 8)
            return;
        const auto [entry, first] = m_sent.try_emplace(get32(chunk + 4), now);
        // A TSN sent again loses its time, since an acknowledgement could answer either copy.
        if (!first)
            entry->second.reset();
    });
    while (m_sent.size() > keptTsns)
        m_sent.erase(m_sent.begin());
}

std::optional<double> SctpRoundTrip::incoming(const std::uint8_t *packet, std::size_t size, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    std::optional<double> sample;
    forEachChunk(packet, size, [&](std::uint8_t type, const std::uint8_t *chunk, std::size_t length) {
        if (type != sackChunk || length < 16)
            return;
        const std::uint32_t acknowledged = get32(chunk + 4);
        // Looked up before the erase below removes it. Only the exact TSN acknowledged gives a
        // sample, so a repeated SACK gives none.
        const auto found = m_sent.find(acknowledged);
        if (found != m_sent.end() && found->second)
            sample = std::chrono::duration<double>(now - *found->second).count();
        std::erase_if(m_sent, [&](const auto &entry) { return notAfter(entry.first, acknowledged); });
    });
    if (!sample)
        return std::nullopt;
    m_samples.emplace_back(now, *sample);
    while (!m_samples.empty() && now - m_samples.front().first > window)
        m_samples.pop_front();
    // The minimum discounts samples that a receiver lengthened by delaying its SACK.
    double lowest = *sample;
    for (const auto &[at, value] : m_samples)
        lowest = std::min(lowest, value);
    return lowest;
}

} // namespace veltrana::rtc
