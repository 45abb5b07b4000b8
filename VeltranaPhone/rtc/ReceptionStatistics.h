#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// One reception report block as a receiver report carries it.
struct ReportBlock
{
    std::uint32_t ssrc = 0;
    std::uint8_t fractionLost = 0;            // of 256, since the stream's previous block
    std::int32_t cumulativeLost = 0;          // 24-bit signed on the wire
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitter = 0;                 // in the stream's RTP clock units
    std::uint32_t lastSenderReport = 0;       // middle 32 bits of the sender's last report's NTP time
    std::uint32_t delaySinceLastSenderReport = 0; // 1/65536 s
};

// What each stream we receive has brought, kept as a receiver report needs it: the sequence
// with its wrap-arounds, packets received against expected, interarrival jitter and the
// sender's last report. The sender takes its loss, jitter and round trip from the blocks.
class ReceptionStatistics
{
public:
    using Clock = std::chrono::steady_clock;

    void setClockRate(std::uint32_t ssrc, int clockRate);
    void recordPacket(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t rtpTimestamp, Clock::time_point arrival);
    void recordSenderReport(std::uint32_t ssrc, std::uint64_t ntpTime, Clock::time_point arrival);
    // A block that someone else put in a report: the stream counts as reported now.
    void markReported(std::uint32_t ssrc, Clock::time_point now);
    // Blocks for the streams heard lately and not reported for `interval`, at most `limit`, each
    // then counted as reported (its fraction lost starts again).
    [[nodiscard]] std::vector<ReportBlock> takeDueBlocks(Clock::time_point now, std::chrono::milliseconds interval,
                                                         std::size_t limit);

    static std::uint32_t middle32(std::uint64_t ntpTime) { return std::uint32_t(ntpTime >> 16); }

private:
    struct Stream
    {
        std::uint16_t maxSequence = 0;
        std::uint32_t cycles = 0;
        std::uint32_t baseSequence = 0;
        std::uint64_t received = 0;
        std::uint64_t expectedPrior = 0;
        std::uint64_t receivedPrior = 0;
        int clockRate = 90000;
        bool haveTransit = false;
        std::int64_t lastArrivalUnits = 0;
        std::uint32_t lastRtpTimestamp = 0;
        double jitter = 0;
        std::optional<std::uint32_t> lastSenderReport;
        Clock::time_point senderReportArrival;
        Clock::time_point lastPacket;
        std::optional<Clock::time_point> lastReported;
    };
    [[nodiscard]] static ReportBlock blockOf(std::uint32_t ssrc, Stream &stream, Clock::time_point now);

    std::map<std::uint32_t, Stream> m_streams;
    std::map<std::uint32_t, int> m_clockRates; // known before the stream's first packet
};

} // namespace veltrana::rtc
