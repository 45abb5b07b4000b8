#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace veltrana::rtc {

// When the first packet of each RTP timestamp of each stream came off the network, before the
// jitter buffer: the start of the per-frame latency the receive branches report. Bounded to the
// last few hundred frames; shared between webrtcbin's receive thread and the branches.
class RtpArrivalClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void record(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now);
    [[nodiscard]] std::optional<TimePoint> arrivalOf(std::uint32_t ssrc, std::uint32_t rtpTimestamp) const;

private:
    struct Entry
    {
        std::uint32_t ssrc;
        std::uint32_t rtpTimestamp;
        TimePoint arrival;
    };

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

} // namespace veltrana::rtc
