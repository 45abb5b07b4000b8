#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace veltrana::rtc {

// How much later than the fastest of its neighbours a packet of one stream comes off the network.
// A packet's transit (its arrival less its RTP time) is compared with the least transit of the
// last two seconds; the spread is the 95th percentile of that excess over the last packets. It
// holds the path's jitter and reordering and the sender's own pacing of a frame's packets: a
// packet missing for less than the spread is more likely late than lost. (The 99th, on a loaded
// machine, waited 50 ms and more for paths that reorder by 20 ms, and the second request of a
// packet came too late to hide; the 90th asked for twice as many packets as the 95th.)
class ArrivalSpread
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t samplesKept = 1024;
    // Fewer samples than this say nothing yet.
    static constexpr std::size_t samplesNeeded = 64;

    // `rtpSeconds`: the packet's RTP timestamp in seconds, on a line that does not wrap.
    void add(double rtpSeconds, Clock::time_point arrival);
    [[nodiscard]] std::optional<double> spreadSeconds() const;

private:
    static constexpr auto bucketLength = std::chrono::milliseconds(250);
    static constexpr std::size_t buckets = 8;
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
};

} // namespace veltrana::rtc
