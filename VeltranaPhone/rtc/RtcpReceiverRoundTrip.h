#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// The round trip a receive-only endpoint can measure (RTCP extended reports, RFC 3611 4.4/4.5):
// our reports carry a receiver reference time, the sender echoes it with the delay since it came,
// and the difference is the round trip. Without a microphone we send no media, so the sender's
// receiver reports, webrtcbin's only round-trip source, never mention us.
namespace rtcpxr {

// The 64-bit NTP-format time of a steady clock (seconds since its epoch); only differences matter.
[[nodiscard]] std::uint64_t ntpTime(std::chrono::steady_clock::time_point time);
// The middle 32 bits, as the reports carry it (units of 1/65536 s).
[[nodiscard]] constexpr std::uint32_t middle32(std::uint64_t ntp) { return std::uint32_t(ntp >> 16); }

// A copy of the compound packet `rtcp` with one XR packet appended (sender SSRC taken from the
// compound's first packet); null when `rtcp` is no RTCP.
[[nodiscard]] GstBuffer *withReferenceTime(GstBuffer *rtcp, std::uint64_t ntp);
struct DelaySinceLastReport
{
    std::uint32_t ssrc = 0;
    std::uint32_t lastReport = 0; // middle 32 bits of the echoed reference time
    std::uint32_t delay = 0; // 1/65536 s
};
[[nodiscard]] GstBuffer *withDelaysSinceLastReport(GstBuffer *rtcp, const std::vector<DelaySinceLastReport> &blocks);

struct ReferenceTime
{
    std::uint32_t ssrc = 0; // whose reference time
    std::uint64_t ntp = 0;
};
[[nodiscard]] std::vector<ReferenceTime> referenceTimes(GstBuffer *rtcp);
[[nodiscard]] std::vector<DelaySinceLastReport> delaysSinceLastReport(GstBuffer *rtcp);

// Where an RTP bin pad carries RTCP: our compounds on their way out, or the peer's on their way in.
enum class RtcpPad { none, outgoing, incoming };
[[nodiscard]] RtcpPad rtcpPadOf(GstPad *rtpBinPad);

} // namespace rtcpxr

// Our side of the exchange for one peer connection: stamps outgoing compounds and turns the
// sender's echoes into the newest round trip. Any thread (webrtcbin's RTCP threads).
class ReceiverRoundTrip
{
public:
    // Replaces the outgoing compound in the probe with a stamped copy.
    void stampOutgoing(GstPadProbeInfo *info);
    void readIncoming(GstBuffer *rtcp);
    [[nodiscard]] std::optional<double> roundTripSeconds() const;
    // A round trip measured another way (the report blocks about our sender reports): the newest
    // of the RTCP sources is the one that counts.
    void record(double seconds);
    // One from outside RTCP (the data channels' acknowledgements), which take longer than the
    // path where a receiver holds them back: it counts only while RTCP has measured nothing for
    // a few seconds.
    void recordFallback(double seconds);

    // One echo: `now` and the echoed block in NTP form; none when it makes no sense.
    [[nodiscard]] static std::optional<double> roundTripOf(std::uint32_t nowMiddle, std::uint32_t lastReport,
                                                           std::uint32_t delay);

private:
    std::atomic<std::uint32_t> m_ourSsrc{0};
    std::atomic<bool> m_known{false};
    std::atomic<double> m_roundTrip{0};
    std::atomic<std::int64_t> m_lastFromRtcp{0}; // steady clock, nanoseconds; 0: never
    void noteFromRtcp();
};

} // namespace veltrana::rtc
