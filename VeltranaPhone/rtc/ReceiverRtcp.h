#pragma once

#include "VeltranaPhone/rtc/ReceiveBandwidthEstimate.h"
#include "VeltranaPhone/rtc/ReceptionStatistics.h"
#include "VeltranaPhone/rtc/TransportFeedback.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace veltrana::rtc {

// What the receiver's RTCP carries besides what the RTP session writes itself, by what the
// descriptions agreed.
struct ReceiverRtcpSettings
{
    // The id of the transport-wide sequence number header extension: feedback is ours to write.
    std::optional<int> transportWideCcId;
    // REMB feedback agreed and no transport-wide feedback to take the rate from instead.
    bool remb = false;
    // The id of the absolute send time header extension: the sender's clock for the one-way delay.
    std::optional<int> absSendTimeId;
    // Both sides agreed reduced-size RTCP (RFC 5506): a compound may begin with feedback.
    bool reducedSize = false;
};

// The absolute send time header extension's 24-bit field (seconds, 6.18 fixed point) as
// seconds on a clock that does not wrap.
class AbsoluteSendTime
{
public:
    [[nodiscard]] double seconds(std::uint32_t field);

private:
    std::optional<std::uint32_t> m_last;
    std::int64_t m_unwrapped = 0;
};

// The receiving side's RTCP as RFC 3550 and WebRTC's RTP usage (RFC 8834) expect it, around the RTP
// session's own reports: a report block for every stream received about once a second (the
// session leaves them out of the early reports that carry its feedback, which may be all it
// sends), transport-wide feedback that reports late packets as received, REMB where agreed, and
// the round trip from the report blocks the peer sends about our own reports. Byte in, byte
// out: any thread, serialised inside.
class ReceiverRtcp
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto reportInterval = std::chrono::seconds(1);
    static constexpr auto feedbackInterval = std::chrono::milliseconds(50);

    void configure(ReceiverRtcpSettings settings);
    void setClockRate(std::uint32_t ssrc, int clockRate);
    // An RTP packet as it arrived (after SRTP). True when feedback is due and no report has been
    // asked for since: the caller asks the session for an early one.
    bool onRtp(const std::uint8_t *data, std::size_t size, Clock::time_point now);
    // A compound the peer sent us; the round trip it measured, if any.
    std::optional<double> onIncomingRtcp(const std::uint8_t *data, std::size_t size, Clock::time_point now);
    // The compound about to leave with what it lacks added; none when it stays as it is.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> supplement(const std::uint8_t *data, std::size_t size,
                                                                      Clock::time_point now);
    // Whether the descriptions agreed reduced-size RTCP, for the RTP session to write it too.
    [[nodiscard]] bool reducedSize() const;
    // From report blocks about the sender reports we sent (the microphone's).
    [[nodiscard]] std::optional<double> roundTripSeconds() const;
    // What the receiver takes the path to carry now, in bit/s, whether or not REMB sends it.
    [[nodiscard]] std::optional<std::uint64_t> availableIncomingBps(Clock::time_point now);

private:
    mutable std::mutex m_mutex;
    ReceiverRtcpSettings m_settings;
    ReceptionStatistics m_reception;
    TransportFeedback m_feedback;
    ReceiveBandwidthEstimate m_bandwidth;
    AbsoluteSendTime m_sendTime;
    std::map<std::uint32_t, std::uint64_t> m_bytesBySsrc; // which stream is the main one
    std::map<std::uint32_t, int> m_clockRates;
    std::set<std::uint32_t> m_remoteSsrcs;
    std::optional<std::uint32_t> m_mediaSsrc; // named in transport-wide feedback
    std::optional<Clock::time_point> m_lastFeedback;
    std::optional<Clock::time_point> m_reportAsked;
    // Our sender reports by the middle of their NTP time, when they left.
    std::deque<std::pair<std::uint32_t, Clock::time_point>> m_sentReports;
    std::set<std::uint32_t> m_ourSsrcs;
    std::optional<double> m_roundTrip;
    // The session's last source description of each of our sources, for a compound it sent
    // without one.
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_sourceDescriptions;
};

// The header extension with `id` of an RTP packet (one- or two-byte form), or none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> rtpHeaderExtension(const std::uint8_t *data, std::size_t size, int id);

} // namespace veltrana::rtc
