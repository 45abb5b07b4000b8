#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// The receiver's estimate of what the path carries, for senders that take their rate from REMB
// ("goog-remb") rather than from transport-wide feedback. Delay-based, as browsers' receivers do
// it: the estimate grows by a share per second while packets arrive without queueing up, and
// falls to a little under the arriving rate once the one-way delay shows a queue building (and
// by half the share lost while so much is lost that the path is plainly full).
//
// The estimate is not held to what arrives: a sender that starts low and waits to be told there
// is room (REMB is the upper bound of its rate) would otherwise never leave its start. It grows
// quickly while nothing says where the path's limit lies, and slowly near the rate at which a
// queue last showed, where the next one is likely.
class ReceiveBandwidthEstimate
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double growthPerSecond = 0.08;     // near where the last queue showed
    static constexpr double fastGrowthPerSecond = 0.20; // while no queue showed near this rate
    static constexpr double nearLastQueue = 1.5;        // times the rate at which it showed
    static constexpr double backOff = 0.85;             // of the arriving rate
    static constexpr auto queueLimit = std::chrono::milliseconds(50);
    static constexpr std::uint64_t floorBps = 100'000;
    // The first estimate, before anything is known of the path: a little under what a browser's
    // receiver lets such a sender reach within its first seconds (some 3.5 Mbit/s). A sender
    // takes the first REMB as its rate while it has seen no loss, and holds its rate while
    // it loses a few percent: a low first figure would stay.
    static constexpr std::uint64_t startBps = 3'000'000;
    static constexpr std::uint64_t ceilingBps = 200'000'000;
    // A share lost (over a second and a hundred packets at least) above which the estimate falls
    // with it; below, the sender's own loss control answers (it reads the loss from our report
    // blocks), and a path that loses packets at random is no fuller for it.
    static constexpr double heavyLoss = 0.10;

    // Every packet, with its size on the wire; `sendSeconds` is when it left by the sender's
    // clock (its absolute send time, or its RTP timestamp in seconds), for the one-way delay, or
    // none when that clock is unknown.
    void record(std::size_t bytes, std::optional<double> sendSeconds, Clock::time_point arrival);
    // The sequence number of each packet of the stream whose losses count (the video).
    void recordSequence(std::uint32_t ssrc, std::uint16_t sequence, Clock::time_point arrival);
    // The estimate to send now, if one is due: once a second, and at once when it fell.
    [[nodiscard]] std::optional<std::uint64_t> due(Clock::time_point now);
    [[nodiscard]] std::optional<std::uint64_t> estimate() const { return m_estimate; }
    // The estimate brought up to `now`, whether or not one is sent: what the path is taken to
    // carry, for the statistics. None before half a second of packets.
    [[nodiscard]] std::optional<std::uint64_t> current(Clock::time_point now);
    [[nodiscard]] std::uint64_t arrivingBps(Clock::time_point now) const;

    // The REMB packet (PSFB, format 15) for `bps` about `ssrcs`.
    [[nodiscard]] static std::vector<std::uint8_t> rembPacket(std::uint32_t senderSsrc, std::uint64_t bps,
                                                             const std::vector<std::uint32_t> &ssrcs);

private:
    void update(Clock::time_point now);
    [[nodiscard]] std::uint64_t recentArrivingBps(Clock::time_point now) const;
    void fallTo(std::uint64_t bps, Clock::time_point now, std::uint64_t arriving);

    std::deque<std::pair<Clock::time_point, std::size_t>> m_window; // the last second's packets
    std::size_t m_windowBytes = 0;
    Clock::time_point m_firstArrival{};
    bool m_started = false;
    // One-way delay against the sender's clock, its lowest of the last seconds, and the queue.
    std::deque<std::pair<Clock::time_point, double>> m_lowest; // per-second minima
    double m_queueSeconds = 0;
    std::optional<std::uint64_t> m_estimate;
    Clock::time_point m_lastUpdate{};
    Clock::time_point m_lastDecrease{};
    std::optional<std::uint64_t> m_queuedAtBps; // what arrived when a queue last showed
    std::optional<double> m_queueAtDecrease;    // the queue when the estimate last fell for it
    std::optional<Clock::time_point> m_lastSent;
    std::uint64_t m_lastSentBps = 0;
    // Loss over the current second of the counted stream.
    struct LossCount
    {
        std::uint32_t ssrc = 0;
        Clock::time_point since{};
        std::int64_t highest = 0; // extended over the wrap
        std::int64_t firstExpected = 0;
        std::int64_t received = 0;
    };
    std::optional<LossCount> m_loss;
    double m_lostShare = 0;     // by the last count of the lost packets
    bool m_lossCounted = false; // a count came since the estimate last answered one
};

} // namespace veltrana::rtc
