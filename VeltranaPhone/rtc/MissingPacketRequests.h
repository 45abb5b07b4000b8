#pragma once

#include <gst/gst.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana::rtc {

// Which packets of one stream are missing, timed from when a later packet showed them missing,
// and when each should be asked for: first once the path's reordering has passed, then again
// each time an answer is overdue. The jitter buffer times a missing packet from its smoothed,
// RTP-time based timestamp and waits twice its jitter on top, which for a sender that paces each
// frame's packets out (a browser) put the first NACK 55-90 ms after the gap, and its second one
// a full retry timeout after that: a packet whose NACK or retransmission was lost in turn (one in
// ten, on a path that loses 5 % each way) came back 250 ms and more after its gap, a freeze each
// time. The waits here are measured on this stream: how long after its gap a missing packet came
// all the same (reordered), and how long a retransmission took to come after its request.
class MissingPackets
{
public:
    using Clock = std::chrono::steady_clock;

    // The wait before anything is measured, and its bounds. Past the longest, a packet is more
    // likely lost than late: a path that holds packets back longer is asked for some twice.
    static constexpr auto initialWait = std::chrono::milliseconds(25);
    static constexpr auto shortestWait = std::chrono::milliseconds(4);
    static constexpr auto longestWait = std::chrono::milliseconds(80);
    // How long an answer is waited for before the packet is asked for again, before one was
    // measured, and its bounds.
    static constexpr auto initialRetry = std::chrono::milliseconds(120);
    static constexpr auto shortestRetry = std::chrono::milliseconds(20);
    static constexpr auto longestRetry = std::chrono::milliseconds(300);
    static constexpr int mostRequests = 10;
    // A packet missing longer than this is no longer waited for here: the jitter buffer has
    // given it up by then.
    static constexpr auto forgetAfter = std::chrono::milliseconds(1000);
    // A jump of more sequence numbers than this is a new start of the stream, not a loss.
    static constexpr std::uint32_t largestGap = 512;
    static constexpr std::size_t samplesKept = 256;
    static constexpr std::size_t samplesNeeded = 16;

    // A packet as it reaches the jitter buffer; `retransmission` for one that came back after a
    // NACK (its own stream's number, restored from the retransmission stream).
    void arrived(std::uint16_t sequence, bool retransmission, Clock::time_point at);
    // Whether `sequence` is missing and asked for here: any other request for it is one too many.
    [[nodiscard]] bool tracks(std::uint16_t sequence) const;
    // The packets to ask for by `now`: those whose wait has passed and those whose answer is
    // overdue. Those missing too long are dropped.
    [[nodiscard]] std::vector<std::uint16_t> due(Clock::time_point now);
    // When the next request falls due, if any.
    [[nodiscard]] std::optional<Clock::time_point> nextDue() const;
    // How long a missing packet is waited for before its first request, and an answer before the next.
    [[nodiscard]] Clock::duration wait() const { return m_wait; }
    [[nodiscard]] Clock::duration retry() const { return m_retry; }
    [[nodiscard]] std::size_t waiting() const { return m_missing.size(); }

private:
    struct Missing
    {
        Clock::time_point since;
        Clock::time_point askedAt{};
        int requests = 0;
    };
    // Recent samples of one kind; `add` gives their percentile once there are enough.
    struct Samples
    {
        std::array<float, samplesKept> ms{};
        std::size_t count = 0;
        std::size_t next = 0;
        [[nodiscard]] std::optional<Clock::duration> add(Clock::duration sample, int percentile);
    };
    [[nodiscard]] std::int64_t extend(std::uint16_t sequence) const;
    [[nodiscard]] std::optional<Clock::time_point> dueAt(const Missing &missing) const;

    std::optional<std::int64_t> m_highest;
    std::map<std::int64_t, Missing> m_missing;
    Samples m_lateness;
    Samples m_answers;
    Clock::duration m_wait = initialWait;
    Clock::duration m_retry = initialRetry;
};

// Asks for a stream's missing packets when MissingPackets says they are due, through the same
// request the jitter buffer sends upstream (the RTP session turns it into a NACK, the
// retransmission receiver learns which stream it is for). The jitter buffer's own requests for
// packets asked for here are dropped; it still gives up on a packet at the end of its wait.
// Watches `jitterBuffer`'s sink pad from now until the pad goes.
void askForMissingPacketsEarly(GstElement *jitterBuffer);

} // namespace veltrana::rtc
