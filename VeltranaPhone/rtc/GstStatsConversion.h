#pragma once

#include "VeltranaPhone/rtc/GstRuntime.h"

#include "VeltranaPhone/rtc/AudioPlayoutBuffer.h"
#include "VeltranaPhone/rtc/RtpArrivalClock.h"
#include "VeltranaPhone/rtc/StatsReport.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>


namespace veltrana::rtc {

// webrtcbin's get-stats reply in the standard names: "packets-lost" → "packetsLost", the type
// enum → "inbound-rtp"; inbound streams get "kind" from their codec when webrtcbin leaves it out,
// and the transport's selected pair becomes a succeeded, nominated pair with a round-trip time.
[[nodiscard]] StatsReport convertGstStats(const GstStructure *reply);

struct StreamLabel
{
    std::string kind; // "video", "audio"
    std::string encoding; // "H264", "OPUS"
};
using StreamsBySsrc = std::map<std::uint32_t, StreamLabel>;

// Under bundling webrtcbin gives every inbound stream the kind and codec of one of them. The
// receive pads' caps name each SSRC correctly: rewrite "kind" and "codecId" of the streams by
// their SSRC, each pointing at a codec object of its own.
void relabelStreamsBySsrc(StatsReport &report, const StreamsBySsrc &streams);

// Each inbound stream's "jitter" (seconds) from our own measurement, which replaces webrtcbin's.
void replaceJitter(StatsReport &report, const std::map<std::uint32_t, double> &jitterBySsrc);

// The selected pair's round trip from our own measurement where webrtcbin has none.
void supplyRoundTrip(StatsReport &report, double seconds);

// The selected pair's available incoming bitrate from the receiver's own estimate, which
// webrtcbin does not report.
void supplyAvailableIncomingBitrate(StatsReport &report, double bitsPerSecond);

// The jitter buffer's target delay as running totals per stream. The latency adapts, and the
// target of a unit is the latency in force when it left: each report adds the current latency for
// the units released since the one before, so a change of latency weighs only what follows it
// (a total of "latency now × every unit so far" gave intervals of 0 ms or of seconds). Thread-safe.
class JitterBufferTargetTotals
{
public:
    // The total after `emitted` units (or samples) of stream `ssrc`, the latest at `targetSeconds`.
    double advance(std::uint32_t ssrc, double emitted, double targetSeconds);

private:
    struct Stream
    {
        double emitted = 0;
        double total = 0;
    };
    std::mutex m_mutex;
    std::map<std::uint32_t, Stream> m_streams;
};

// Audio passes the RTP jitter buffer at once when its packets come in order (the latency is only
// how long a missing packet is waited for) and waits for the device in the playout buffer: that
// is its jitter buffer. Its figures are per sample the device took: the packet's hold in the RTP
// jitter buffer plus the sample's wait in the playout buffer; its target is the delay the path's
// arrival spread calls for (how late packets come behind the fastest), what a buffer must hold
// to play them on time. Without a playout buffer the RTP jitter buffer's own figures stand.
struct AudioJitterBufferInputs
{
    std::optional<PlayoutWait> playout;
    std::map<std::uint32_t, double> arrivalSpreadSeconds;
};

void addJitterBufferFigures(StatsReport &report, const std::map<std::uint32_t, RtpArrivalClock::JitterBufferTotals> &totals,
                            int latencyMs, JitterBufferTargetTotals &targets, const AudioJitterBufferInputs &audio = {});

} // namespace veltrana::rtc
