#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace veltrana::rtc {

// The round trip the data channels measure, for peers that send no RTCP to measure it by: a
// DATA chunk we send and the SACK that first acknowledges it. Only first transmissions count (a
// TSN sent again could be acknowledged for either copy), and a receiver may hold its SACK back
// for a while, so the figure is the lowest of the last few seconds. The input channel sends
// many packets a second while a game is played. Any thread.
class SctpRoundTrip
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto window = std::chrono::seconds(5);

    // A whole SCTP packet, common header first, on its way out or in.
    void outgoing(const std::uint8_t *packet, std::size_t size, Clock::time_point now);
    // The round trip a SACK in it gives, if any: the lowest in the window, this sample included.
    std::optional<double> incoming(const std::uint8_t *packet, std::size_t size, Clock::time_point now);

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, std::optional<Clock::time_point>> m_sent; // TSN -> first send (none: sent again)
    std::deque<std::pair<Clock::time_point, double>> m_samples;
};

} // namespace veltrana::rtc
