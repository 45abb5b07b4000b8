#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// The receiver's estimate of what the path carries, for senders that take their rate from REMB
// ("goog-remb") rather than from transport-wide feedback. Multiplicative increase and decrease,
// as browsers' receivers do it: the estimate grows by a share per second while packets arrive without
// queueing up, never far past what actually arrives (a sender limited by its encoder would
// otherwise be told of room nobody measured), and falls to a little under the arriving rate
// once the one-way delay shows a queue building.
class ReceiveBandwidthEstimate
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double growthPerSecond = 0.15;
    static constexpr double headroom = 1.5;           // times the arriving rate
    static constexpr std::uint64_t headroomBps = 100'000;
    static constexpr double backOff = 0.85;           // of the arriving rate
    static constexpr auto queueLimit = std::chrono::milliseconds(50);
    static constexpr std::uint64_t floorBps = 100'000;

    // Every packet, with its size on the wire; `timestampSeconds` is its RTP timestamp in
    // seconds (for the one-way delay) or none when its clock is unknown.
    void record(std::size_t bytes, std::optional<double> timestampSeconds, Clock::time_point arrival);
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
    std::optional<Clock::time_point> m_lastSent;
    std::uint64_t m_lastSentBps = 0;
};

} // namespace veltrana::rtc
