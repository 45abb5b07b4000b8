#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace veltrana::rtc {

// How long the jitter buffers wait for a missing packet. A retransmission comes one round trip
// after its NACK at the earliest, so with NACK in use the wait follows the measured round trip:
// a short wait would give a packet up just before its retransmission arrives, and the picture it
// belonged to would wait for the next key frame. Packets in order are never held back, so a
// longer wait costs nothing until a packet is missing; on a clean, near path the configured
// latency stays.
class ReceiveLatency
{
public:
    // Longest wait for one packet: past it, a key frame comes back sooner.
    static constexpr int ceilingMs = 600;
    // What a retransmission takes beyond the round trip: the NACK waits for the next report (up
    // to one and a half report intervals of 30 ms), and the jitter buffer allows twice the
    // jitter before it asks again.
    static constexpr int retransmissionOverheadMs = 90;
    // The round trip the wait is sized for with NACK in use before one is measured. A peer that
    // does not echo our reports is measured only by its first retransmission, and a wait sized
    // for a near path in the meantime gave the first lost packets up right after their first
    // NACK (the jitter buffer stops asking once an answer could not come within its wait): a key
    // frame and a freeze for each, at the start of every stream from a browser.
    static constexpr double assumedRoundTripSeconds = 0.1;

    // The wait a round trip calls for: the configured latency, and three retransmission round
    // trips. The jitter buffer asks again one retransmission round trip after each NACK and stops
    // once a further answer could not come back within its wait: three fit where two would still
    // give up one lost packet in a hundred, when a NACK or its retransmission is lost in turn. A
    // packet given up on costs the whole wait, then a key frame, and every picture between.
    // A packet that comes later than the others by less than the path's arrival spread is only
    // late: the wait holds the spread on top, or reordering alone would give packets up.
    [[nodiscard]] static int targetMs(int configuredMs, double roundTripSeconds, double spreadSeconds = 0);
    // The wait to change to from `currentMs`, or none: it grows at once, and shrinks only when the
    // round trip has clearly fallen, so one quick echo does not set it swinging.
    [[nodiscard]] static std::optional<int> nextMs(int currentMs, int configuredMs, double roundTripSeconds,
                                                   double spreadSeconds = 0);
    // How long a jitter buffer waits for a missing packet before its first NACK: the time nearly
    // every packet comes within (ArrivalSpread::firstRequestSeconds), so that a packet the path
    // only reordered is not asked for again (the jitter buffer's own rule, three packets of
    // reordering, asks for most of a reordered 20 Mbit/s stream), and never so long that its
    // retransmission cannot come in time.
    [[nodiscard]] static int firstRequestDelayMs(double waitSeconds);
    static constexpr int longestFirstRequestDelayMs = 100;
    // Added to that wait: a packet is timed where it enters the RTP session, but the jitter buffer
    // sees it only after the session and its demuxer, while its timers run on the clock. On the
    // loss test's path, packets took up to 4-11 ms (the 99th percentile of each 2,000) from the
    // network's stamp to the session, and most first NACKs for packets only reordered went out a
    // few milliseconds after the packet had come: with the margin, they fell from 0.7-1.2 times
    // the packets lost to 0.5 in three runs of H.264, and the lost packets' requests go out 10 ms
    // later, well inside the jitter buffer's wait.
    static constexpr int pipelineMarginMs = 10;

    // How long a jitter buffer waits for a retransmission before it asks again: the time an
    // answer has taken (from a NACK to its retransmission, the jitter buffers' own measure), or
    // else the round trip and the NACK's wait for a report, and the time a packet takes to reach
    // the jitter buffer; -1 (the jitter buffer's own rule) when neither is known. Its own rule
    // adds twice its jitter, which for a sender that paces each frame's packets out is the
    // frames' spread: 265 ms from a browser on the loss test's path, so one NACK was all the
    // 600 ms wait allowed, and a packet whose NACK or retransmission was lost in turn cost a key
    // frame. At most a quarter of the longest wait, so that the first request and three more fit.
    [[nodiscard]] static int retryTimeoutMs(double roundTripSeconds, double answerSeconds);
    static constexpr int reportWaitMs = 45;

    // `rtpBin` is watched, not owned.
    ReceiveLatency(GstElement *rtpBin, int configuredMs);
    ~ReceiveLatency();
    ReceiveLatency(const ReceiveLatency &) = delete;
    ReceiveLatency &operator=(const ReceiveLatency &) = delete;

    // Whether the peer answers NACKs: without, no wait brings a packet back.
    void setRetransmission(bool negotiated) { m_retransmission = negotiated; }
    // The streams whose sender asks for no NACK (see ssrcsWithoutNack), and whether a jitter buffer
    // for `ssrc` should ask for lost packets again (any thread).
    void setStreamsWithoutNack(std::set<std::uint32_t> ssrcs);
    [[nodiscard]] bool asksAgainFor(std::uint32_t ssrc) const;
    // Any thread (the RTCP probes).
    void followRoundTrip(double seconds);
    // How late packets come beyond the fastest (see ArrivalSpread), and how long to wait for a
    // missing one before its first NACK; any thread.
    void followArrivalSpread(double spreadSeconds, double firstRequestSeconds);
    // Packets have left the jitter buffers, before their spread is known: the wait for a
    // retransmission grows now, not seconds later at a slow stream's spread (the first packet's
    // own wait, the start of the stream, is past). Any thread.
    void followFirstRelease() { apply(); }
    // A jitter buffer the bin just made: it asks for a missing packet once the spread has passed.
    void adopt(GstElement *jitterBuffer);
    [[nodiscard]] int firstRequestDelayMs() const { return m_firstRequestDelayMs; }
    [[nodiscard]] int latencyMs() const { return m_latencyMs; }
    // Waiting longer than configured, for retransmissions over a far path.
    [[nodiscard]] bool raised() const { return m_latencyMs > m_configuredMs; }

private:
    GWeakRef m_rtpBin;
    int m_configuredMs;
    std::atomic<bool> m_retransmission{false};
    std::atomic<int> m_latencyMs;
    std::atomic<double> m_roundTripSeconds{0};
    std::atomic<double> m_spreadSeconds{0};
    std::atomic<int> m_firstRequestDelayMs{0};
    // The jitter buffers' own measure, from a NACK to its retransmission: known a round trip
    // after the first loss, where the peer's reports may take a second to say the path changed.
    std::atomic<double> m_retransmissionRoundTripSeconds{0};
    std::atomic<std::uint64_t> m_requestsSeen{0};
    std::atomic<std::int64_t> m_lastLook{0};
    void lookAtJitterBuffers(bool applyDelay);
    void apply();
    void applyFirstRequestDelay(GstElement *jitterBuffer) const;
    void applyRetryTimeout(GstElement *jitterBuffer) const;
    mutable std::mutex m_streamsMutex;
    std::set<std::uint32_t> m_withoutNack;
};

// Whether the remote description's video asks for NACK feedback ("a=rtcp-fb:<pt> nack", not
// "nack pli"), so that the sender retransmits what we report lost.
[[nodiscard]] bool videoOffersNack(const std::string &sdp);

// Whether the description's video takes full intra requests ("a=rtcp-fb:<pt> ccm fir").
[[nodiscard]] bool videoOffersFullIntraRequest(const std::string &sdp);

// The SSRCs a description announces ("a=ssrc:") in sections that ask for no NACK feedback: their
// sender retransmits nothing, so a NACK for them only takes report room from those that do.
[[nodiscard]] std::set<std::uint32_t> ssrcsWithoutNack(const std::string &sdp);

} // namespace veltrana::rtc
