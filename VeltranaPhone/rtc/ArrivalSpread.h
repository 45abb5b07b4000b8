#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace veltrana::rtc {

// How much later than the fastest of its neighbours a packet of one stream comes off the network.
// A packet's transit (its arrival less its RTP time) is compared with a reference transit; the
// spread is the 95th percentile of that excess over the last packets. It holds the path's jitter
// and reordering and the sender's own pacing of a frame's packets: a packet missing for less than
// the spread is more likely late than lost. (The 99th as the spread, on a loaded machine, waited
// 50 ms and more for paths that reorder by 20 ms, and the second request of a packet came too late
// to hide; the 90th asked for twice as many packets as the 95th.) The first NACK waits for the
// 99th all the same (firstRequestSeconds), within ReceiveLatency's cap of 100 ms, while the
// latency keeps the 95th: under 5 % loss and 30 +- 10 ms it froze no more than at the 95th.
//
// The reference is the one the jitter buffer times a missing packet from: its RTP time plus the
// least transit of the last two seconds, which the jitter buffer approaches by 1/125 of the
// difference at each new timestamp (GStreamer's skew estimate). When the path's delay rises it
// so lags for seconds, and its timers fire early by the difference: measured against the least
// transit alone, a path that went from 0 to 30 +- 10 ms had most of its reordered packets asked
// for while the jitter buffer caught up.
class ArrivalSpread
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t samplesKept = 1024;
    // Fewer samples than this say nothing yet.
    static constexpr std::size_t samplesNeeded = 64;

    // `rtpSeconds`: the packet's RTP timestamp in seconds, on a line that does not wrap.
    void add(double rtpSeconds, Clock::time_point arrival);
    [[nodiscard]] std::optional<double> spreadSeconds() const { return percentileSeconds(95); }
    // How long to wait for a missing packet before the first NACK: one packet in a hundred comes
    // later. At the spread one in twenty did, nearly all of them reordered behind a later one, and
    // the jitter buffer asked for each: on a path that lost 5 %, half to two and a half times as
    // many requests for packets only reordered as for lost ones. The latency keeps the spread, so
    // that the wait for a retransmission does not grow by the tail as well.
    [[nodiscard]] std::optional<double> firstRequestSeconds() const { return percentileSeconds(firstRequestPercentile); }

private:
    static constexpr int firstRequestPercentile = 99;
    [[nodiscard]] std::optional<double> percentileSeconds(int percent) const;

    static constexpr auto bucketLength = std::chrono::milliseconds(250);
    static constexpr std::size_t buckets = 8;
    // The share of the difference the jitter buffer's reference moves by at each new timestamp,
    // once its first window (two seconds of RTP time) is full.
    static constexpr double referenceStep = 1.0 / 125.0;
    static constexpr double referenceWindowSeconds = 2.0;
    // How far a packet's transit may lie from the reference before the jitter buffer resyncs.
    static constexpr double resyncSeconds = 1.0;
    struct Bucket
    {
        Clock::time_point start;
        double leastTransit = 0;
        bool used = false;
    };
    std::array<Bucket, buckets> m_buckets{};
    std::size_t m_current = 0;
    std::array<float, samplesKept> m_excess{};
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    std::optional<Clock::time_point> m_origin;
    // The jitter buffer's reference transit, as it follows the least one, and the newest RTP
    // time it moved at.
    std::optional<double> m_reference;
    double m_firstRtp = 0;
    double m_newestRtp = 0;
};

} // namespace veltrana::rtc
