#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// Transport-wide congestion-control feedback (RTPFB, format 15) as the receiver writes it: the
// arrival of every packet by its transport-wide sequence number. A packet that comes after a
// feedback already reported it missing (reordered, not lost) is reported again as received in
// the next one, as browsers do: a sender that saw it only as lost would take reordering for
// congestion and cut its rate.
class TransportFeedback
{
public:
    using Clock = std::chrono::steady_clock;

    // Arrivals kept to report a late packet again; older ones are only reported missing.
    static constexpr auto kept = std::chrono::milliseconds(500);
    // Statuses in one feedback packet: a few hundred bytes at most.
    static constexpr std::size_t statusesPerPacket = 400;

    void record(std::uint16_t transportSequence, Clock::time_point arrival);
    // Something arrived that no feedback reported yet.
    [[nodiscard]] bool pending() const;
    // The feedback packets (whole RTCP packets) for everything from the oldest unreported
    // arrival on; empty when nothing is pending.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> take(std::uint32_t senderSsrc, std::uint32_t mediaSsrc);

private:
    [[nodiscard]] std::vector<std::uint8_t> packet(std::uint32_t senderSsrc, std::uint32_t mediaSsrc, std::int64_t first,
                                                   std::int64_t last);

    std::map<std::int64_t, std::int64_t> m_arrivals; // unwrapped sequence -> arrival in microseconds
    std::optional<std::int64_t> m_highest;
    std::optional<std::int64_t> m_windowStart; // the oldest sequence the next feedback reports
    std::uint8_t m_feedbackCount = 0;
};

} // namespace veltrana::rtc
