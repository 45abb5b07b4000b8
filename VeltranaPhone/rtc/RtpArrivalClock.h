#pragma once

#include "VeltranaPhone/rtc/ArrivalSpread.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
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

    // How long the stream's units waited in the jitter buffer, as running totals: each RTP
    // timestamp counts once, from its first packet's arrival to its first packet's release.
    // Audio weighs each unit by its samples (the timestamp step), as the statistics count audio.
    struct JitterBufferTotals
    {
        double emittedUnits = 0;
        double delaySeconds = 0;
        double emittedSamples = 0;
        double sampleDelaySeconds = 0;
    };

    void record(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now);
    [[nodiscard]] std::optional<TimePoint> arrivalOf(std::uint32_t ssrc, std::uint32_t rtpTimestamp) const;
    // The stream's RTP clock, from its receive pad's caps: its interarrival jitter is measured
    // from then on.
    void setClockRate(std::uint32_t ssrc, int clockRate);
    // Interarrival jitter in seconds per stream (RFC 3550 6.4.1), measured here because webrtcbin
    // 1.22 adds a negative transit difference to its unsigned estimate: a burst of packets ahead
    // of their timestamps (a sender flushing a backlog) wraps it to thousands of seconds that
    // take many seconds to decay.
    [[nodiscard]] std::map<std::uint32_t, double> interarrivalJitter() const;
    // How late packets come beyond the fastest, per stream (see ArrivalSpread); streams not
    // measured long enough are left out.
    [[nodiscard]] std::map<std::uint32_t, double> arrivalSpread() const;
    // How long a missing packet of each stream is waited for before its first NACK (see
    // ArrivalSpread::firstRequestSeconds); the same streams.
    [[nodiscard]] std::map<std::uint32_t, double> firstRequestWait() const;
    // A packet left the jitter buffer at `now`.
    void recordRelease(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now);
    [[nodiscard]] std::map<std::uint32_t, JitterBufferTotals> jitterBufferTotals() const;

private:
    struct Entry
    {
        std::uint32_t ssrc;
        std::uint32_t rtpTimestamp;
        TimePoint arrival;
    };

    struct Released
    {
        std::uint32_t lastTimestamp = 0;
        bool any = false;
        JitterBufferTotals totals;
    };

    struct Transit
    {
        int clockRate = 0;
        bool any = false;
        TimePoint lastArrival;
        std::uint32_t lastTimestamp = 0;
        double jitterSeconds = 0;
        double rtpSeconds = 0; // the last packet's timestamp, unwrapped
        ArrivalSpread spread;
    };

    [[nodiscard]] std::map<std::uint32_t, double> spreadFigure(std::optional<double> (ArrivalSpread::*figure)() const) const;
    void measureJitter(std::uint32_t ssrc, std::uint32_t rtpTimestamp, TimePoint now);

    mutable std::mutex m_mutex;
    std::deque<Entry> m_entries;
    std::map<std::uint32_t, Released> m_released;
    std::map<std::uint32_t, Transit> m_transit;
};

} // namespace veltrana::rtc
