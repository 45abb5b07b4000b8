/*
 * Pins down how measured round trips and arrival spreads become the jitter buffers' wait, the
 * delay before the first NACK and the retry timeout. Tables check the calculations alone; other
 * tests feed a ReceiveLatency object and read the results back from real rtpbin and
 * rtpjitterbuffer elements. Further tests read from SDP which streams ask for NACK, and check how
 * BurstPacer spaces frames that arrive together. Measurements go in as seconds and settings come
 * out as whole milliseconds, so the tables, written in milliseconds, divide by 1000.
 */
#include "VeltranaPhone/rtc/BurstPacer.h"
#include "VeltranaPhone/rtc/GstRuntime.h"
#include "VeltranaPhone/rtc/ReceiveLatency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

namespace veltrana::rtc {
namespace {

// An RTP bin of our own (one reference) whose jitter buffers wait 20 ms.
GstElement *rtpBinAt20Ms()
{
    ensureGstInitialised();
    GstElement *rtpBin = gst_element_factory_make("rtpbin", nullptr);
    if (!rtpBin)
        return nullptr;
    // A new element's reference is floating; sinking it makes it the caller's own, so one
    // gst_object_unref at the end of a test lets the bin go.
    gst_object_ref_sink(rtpBin);
    g_object_set(rtpBin, "latency", 20u, nullptr);
    return rtpBin;
}

struct LatencyCase
{
    const char *what;
    int current;
    double roundTripMs;
    // Empty means the current wait stays as it is; a value is the wait to change to.
    std::optional<int> next;
};

TEST(ReceiveLatencyTest, FollowsTheRoundTripWithinItsBounds)
{
    // The far cases follow 20 + 3 × (round trip + 90): 60 ms gives 470, 70 ms gives 500 and 20 ms
    // gives 350. Small differences are ignored in both directions: 61 ms would give 473 against a
    // current 470, and 60 ms would give 470 against 500. A round trip of about 1 ms adds nothing,
    // so the wait returns to the configured 20.
    const LatencyCase cases[] = {
        {"a near path keeps the configured wait", 20, 1.0, std::nullopt},
        {"no round trip known", 20, 0.0, std::nullopt},
        // The jitter buffer asks every round trip and 90 ms: three attempts fit.
        {"a far path: three retransmission round trips more", 20, 60.0, 470},
        {"grows at once", 470, 70.0, 500},
        {"small rises change nothing", 470, 61.0, std::nullopt},
        {"bounded", 20, 400.0, ReceiveLatency::ceilingMs},
        {"a slight fall is kept", 500, 60.0, std::nullopt},
        {"a clear fall shrinks it", 500, 20.0, 350},
        {"back on a near path", 470, 0.5, 20},
        // The jitter buffers' own measure can say anything; past an int it wrapped to a wait of 20.
        {"a round trip past reason", 20, 2e12, ReceiveLatency::ceilingMs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReceiveLatency::nextMs(c.current, 20, c.roundTripMs / 1000.0), c.next) << c.what;
}

TEST(ReceiveLatencyTest, HoldsTheArrivalSpreadAndWaitsItOutBeforeTheFirstNack)
{
    struct Case
    {
        const char *what;
        double roundTripMs;
        double spreadMs;
        int target;
        int firstRequestDelay;
    };
    // The spread is added to the configured 20 ms even on a near path: 20 + 0.5 comes out as 21,
    // and 20 + 20 as 40. The first request waits about 11 ms beyond the spread, so 0.5 gives 12
    // and 20 gives 31, but with no spread measured it does not wait at all.
    const Case cases[] = {
        {"nothing measured", 0, 0, 20, 0},
        {"a near, steady path", 1, 0.5, 21, 12},
        {"packets 20 ms apart on a near path", 1, 20, 40, 31},
        // 20 + 20 + 3 × (60 + 90)
        {"the lossy test path", 60, 20, 490, 31},
        {"a spread past reason is bounded", 0, 900, ReceiveLatency::ceilingMs, ReceiveLatency::longestFirstRequestDelayMs},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReceiveLatency::targetMs(20, c.roundTripMs / 1000, c.spreadMs / 1000), c.target) << c.what;
        EXPECT_EQ(ReceiveLatency::firstRequestDelayMs(c.spreadMs / 1000), c.firstRequestDelay) << c.what;
    }
}

// A peer's timestamps can make the measured wait anything: whatever it is, the jitter buffers get
// a delay inside the bounds. Past an int, the conversion gave a negative delay, which reached the
// jitter buffers as a wait of about 2^32 ms: no NACK at all.
TEST(ReceiveLatencyTest, KeepsTheFirstRequestDelayInsideItsBounds)
{
    // Covers values too large for an int, infinities of both signs and NaN. Those above the range
    // end at the longest delay; negative ones and NaN end at 0.
    const std::pair<double, int> cases[] = {
        {2.9e6, ReceiveLatency::longestFirstRequestDelayMs},
        {1e300, ReceiveLatency::longestFirstRequestDelayMs},
        {HUGE_VAL, ReceiveLatency::longestFirstRequestDelayMs},
        {-2.9e6, 0},
        {-HUGE_VAL, 0},
        {std::nan(""), 0},
    };
    for (const auto &[waitSeconds, delayMs] : cases)
        EXPECT_EQ(ReceiveLatency::firstRequestDelayMs(waitSeconds), delayMs) << waitSeconds;

    // The same bounds must hold for the object that keeps state between measurements. It needs no
    // bin for this, and the values jump from huge to ordinary to negative and back, so each bound
    // is reached from a different earlier delay.
    ReceiveLatency latency(nullptr, 20);
    for (const double waitSeconds : {2.9e6, 0.030, -2.9e6, 2.9e6}) {
        latency.followArrivalSpread(0.020, waitSeconds);
        EXPECT_GE(latency.firstRequestDelayMs(), 0) << waitSeconds;
        EXPECT_LE(latency.firstRequestDelayMs(), ReceiveLatency::longestFirstRequestDelayMs) << waitSeconds;
    }
}

TEST(ReceiveLatencyTest, TellsTheJitterBuffersHowLongReorderingLasts)
{
    GstElement *rtpBin = rtpBinAt20Ms();
    ASSERT_TRUE(rtpBin);
    GstElement *buffer = gst_element_factory_make("rtpjitterbuffer", nullptr);
    // The bin takes over the buffer's floating reference, so the buffer pointer is good only until
    // the bin is released at the end of the test.
    gst_bin_add(GST_BIN(rtpBin), buffer);
    const auto property = [&](const char *name) {
        gint value = 0;
        g_object_get(buffer, name, &value, nullptr);
        return value;
    };
    {
        ReceiveLatency latency(rtpBin, 20);
        // The object has to be given the buffer before the measurements below can show up in its
        // properties.
        latency.adopt(buffer);
        EXPECT_EQ(property("rtx-delay-reorder"), 0) << "a count of reordered packets says nothing of time";
        // The first NACK waits for the late tail; the latency holds the spread.
        latency.followArrivalSpread(0.020, 0.030);
        EXPECT_EQ(property("rtx-min-delay"), 41);
        EXPECT_EQ(latency.latencyMs(), 40) << "a reordered packet is not given up, NACK or not";
        latency.followArrivalSpread(0.021, 0.031);
        EXPECT_EQ(property("rtx-min-delay"), 41) << "a millisecond more is not worth a visit";
        // A wait of 50 ms gives 61, far enough from 41 to be written to the buffer, unlike the 42
        // that 31 ms would have given.
        latency.followArrivalSpread(0.040, 0.050);
        EXPECT_EQ(property("rtx-min-delay"), 61);
    }
    gst_object_unref(rtpBin);
}

TEST(ReceiveLatencyTest, ChangesTheBinOnlyWithRetransmission)
{
    GstElement *rtpBin = rtpBinAt20Ms();
    ASSERT_TRUE(rtpBin);
    const auto binLatency = [&] {
        guint value = 0;
        g_object_get(rtpBin, "latency", &value, nullptr);
        return value;
    };
    {
        ReceiveLatency latency(rtpBin, 20);
        // A round trip of 50 ms is worth 20 + 3 × (50 + 90) = 440 ms, but only once retransmission
        // is on. The same measurement is therefore given before and after the switch.
        latency.followRoundTrip(0.050);
        EXPECT_EQ(latency.latencyMs(), 20) << "without NACK no retransmission is worth waiting for";
        EXPECT_FALSE(latency.raised());
        EXPECT_EQ(binLatency(), 20u);
        latency.setRetransmission(true);
        latency.followRoundTrip(0.050);
        EXPECT_EQ(latency.latencyMs(), 440);
        EXPECT_EQ(binLatency(), 440u);
        EXPECT_TRUE(latency.raised());
    }
    // The bin is watched, not held: one that is gone is left alone.
    ReceiveLatency orphan(rtpBin, 20);
    // This drops the last reference, so the bin is gone while orphan still exists. The calls that
    // follow must not touch it, yet still work out the same 440 ms.
    gst_object_unref(rtpBin);
    orphan.setRetransmission(true);
    orphan.followRoundTrip(0.050);
    EXPECT_EQ(orphan.latencyMs(), 440);
}

// A peer that echoes none of our reports: until its first retransmission says how far it is, the
// wait is sized for a distant one, so that the first lost packets are asked for until they come.
TEST(ReceiveLatencyTest, WaitsForRetransmissionsBeforeTheRoundTripIsKnown)
{
    GstElement *rtpBin = rtpBinAt20Ms();
    ASSERT_TRUE(rtpBin);
    {
        ReceiveLatency latency(rtpBin, 20);
        // Spread alone: 20 + 10 = 30 ms.
        latency.followArrivalSpread(0.010, 0.015);
        EXPECT_EQ(latency.latencyMs(), 30) << "without NACK only the spread is waited for";
        latency.setRetransmission(true);
        // The same spread now gets the retransmission allowance for the assumed round trip on top,
        // as none has been measured.
        latency.followArrivalSpread(0.010, 0.015);
        EXPECT_EQ(latency.latencyMs(), ReceiveLatency::targetMs(20, ReceiveLatency::assumedRoundTripSeconds, 0.010));
        EXPECT_GT(latency.latencyMs(), 400);
        // A measured 1 ms replaces the assumption at once. That counts as a near path, so the wait
        // falls back to 20 + 10 = 30 ms.
        latency.followRoundTrip(0.001);
        EXPECT_EQ(latency.latencyMs(), 30) << "a near peer, once measured, is waited for no longer than its spread";
    }
    gst_object_unref(rtpBin);
}

TEST(ReceiveLatencyTest, AsksAgainOnceAnAnswerIsDue)
{
    struct Case
    {
        const char *what;
        double roundTripMs;
        double answerMs;
        int timeout;
    };
    // The timeout follows whichever is longer, the round trip with a report's wait or the measured
    // answer time, plus a margin. Fractions round up, so 95.2 ms counts as 96. The last case hits
    // the cap of a quarter of the longest wait, and with nothing measured the result is -1, which
    // leaves the choice to the jitter buffer.
    const Case cases[] = {
        {"nothing measured: the jitter buffer's own rule", 0, 0, -1},
        {"the round trip and a report's wait", 60, 0, 60 + ReceiveLatency::reportWaitMs + ReceiveLatency::pipelineMarginMs},
        {"the answers' own time counts over the round trip", 60, 95.2, 96 + ReceiveLatency::pipelineMarginMs},
        {"four requests fit in the longest wait", 400, 500, ReceiveLatency::ceilingMs / 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReceiveLatency::retryTimeoutMs(c.roundTripMs / 1000, c.answerMs / 1000), c.timeout) << c.what;

    GstElement *rtpBin = rtpBinAt20Ms();
    ASSERT_TRUE(rtpBin);
    GstElement *buffer = gst_element_factory_make("rtpjitterbuffer", nullptr);
    gst_bin_add(GST_BIN(rtpBin), buffer);
    const auto timeout = [&] {
        gint value = 0;
        g_object_get(buffer, "rtx-retry-timeout", &value, nullptr);
        return value;
    };
    {
        ReceiveLatency latency(rtpBin, 20);
        latency.adopt(buffer);
        EXPECT_EQ(timeout(), -1) << "without NACK the jitter buffer is left as it is";
        latency.setRetransmission(true);
        latency.followRoundTrip(0.060);
        // Adopting the same buffer again is allowed, and the timeout worked out since the first
        // time must be in force afterwards.
        latency.adopt(buffer);
        EXPECT_EQ(timeout(), ReceiveLatency::retryTimeoutMs(0.060, 0));
    }
    gst_object_unref(rtpBin);
}

TEST(ReceiveLatencyTest, FindsNackFeedbackOnTheVideo)
{
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n";
    // The bare nack line is what counts here; "nack pli" only asks for a new picture.
    EXPECT_TRUE(videoOffersNack(head + audio + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtcp-fb:96 nack pli\r\na=rtcp-fb:96 nack\r\n"));
    EXPECT_FALSE(videoOffersNack(head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtcp-fb:96 nack pli\r\n"))
        << "a PLI alone brings nothing back";
    // The NACK line stands in the audio section after the video, so it must not be credited to the
    // video.
    EXPECT_FALSE(videoOffersNack(head + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n" + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtcp-fb:111 nack\r\n"));
    // Lines may end in a bare LF, and a * in place of the payload type covers all the section's
    // formats.
    EXPECT_TRUE(videoOffersNack(head + "m=video 9 UDP/TLS/RTP/SAVPF 96\na=rtcp-fb:* nack\n"));
}

TEST(ReceiveLatencyTest, AsksAgainOnlyForStreamsWhoseSectionAsksForNack)
{
    const std::string head = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    struct Case
    {
        const char *what;
        std::string sdp;
        std::set<std::uint32_t> without;
    };
    // NACK is judged per media section, so the RTX stream 222 is covered by its video section's
    // nack line. The audio stream 333 has two ssrc lines but appears once in the set. 4294967296
    // is 2^32, one more than an SSRC can hold, and must be skipped rather than wrap to 0.
    const Case cases[] = {
        {"video with NACK and its RTX stream; audio without",
         head + "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
                "a=ssrc-group:FID 111 222\r\na=ssrc:111 cname:x\r\na=ssrc:222 cname:x\r\n"
                "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtcp-fb:111 transport-cc\r\na=ssrc:333 cname:x\r\n"
                "a=ssrc:333 msid:a b\r\n",
         {333}},
        {"a PLI alone is no NACK", head + "m=video 9 UDP/TLS/RTP/SAVPF 96\na=rtcp-fb:96 nack pli\na=ssrc:5 cname:x\n", {5}},
        {"a wildcard NACK counts", head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\na=rtcp-fb:* nack\na=ssrc:6 cname:x\n", {}},
        {"unreadable or out-of-range SSRCs are skipped",
         head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\na=ssrc:x cname:x\na=ssrc:4294967296 cname:x\na=ssrc:7 cname:x\n", {7}},
        {"no SSRCs announced", head + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ssrcsWithoutNack(c.sdp), c.without) << c.what;

    ReceiveLatency latency(nullptr, 20);
    EXPECT_TRUE(latency.asksAgainFor(333)) << "before a description, webrtcbin's choice stands";
    // The set names the exceptions; a stream that is not in it goes on being asked for again.
    latency.setStreamsWithoutNack({333});
    EXPECT_FALSE(latency.asksAgainFor(333));
    EXPECT_TRUE(latency.asksAgainFor(111));
}

TEST(BurstPacerTest, SpreadsABurstAndLeavesAPacedStreamAlone)
{
    using namespace std::chrono;
    // The timestamps run on video's 90 kHz clock, so 3000 ticks are 33.3 ms, or one frame at 30
    // fps. The times are passed in rather than read by the test's pacer calls, so nothing here
    // sleeps.
    const auto start = steady_clock::now();
    BurstPacer pacer;
    // At their own pace (30 fps): due as they come.
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(pacer.due(i * 3000, start + milliseconds(33 * i)), start + milliseconds(33 * i));
    // Four frames at once: 95% of their spacing apart, at most the longest spacing.
    const auto burst = start + milliseconds(200);
    // The previous frame was due at 66 ms, so the first frame of the burst at 200 ms has no
    // spacing left to wait for.
    auto previous = pacer.due(3 * 3000, burst);
    EXPECT_EQ(previous, burst);
    for (std::uint32_t i = 4; i < 7; ++i) {
        // 95% of 33.3 ms would be 31.7 ms, above the cap, so the frames fall due 25, 50 and 75 ms
        // after the burst. Each result builds on the one before, so the calls must go in frame
        // order.
        const auto due = pacer.due(i * 3000, burst);
        EXPECT_NEAR((duration<double, std::milli>(due - previous).count()), 25.0, 0.01) << "capped at the longest spacing";
        previous = due;
    }
    // A late, a repeated and a far timestamp are not held back.
    EXPECT_EQ(pacer.due(5 * 3000, burst), burst);
    EXPECT_EQ(pacer.due(5 * 3000, burst), burst);
    // 90000 ticks are a jump of one second, which is taken as a break in the stream and not as a
    // spacing to keep.
    EXPECT_EQ(pacer.due(5 * 3000 + 90000, burst), burst);
}

TEST(BurstPacerTest, ALongBurstIsNotCaughtUpOn)
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    BurstPacer pacer;
    steady_clock::time_point last = now;
    // At 25 ms apart the twentieth frame would be due 19 × 25 = 475 ms after it arrived; the delay
    // of each frame must stay within longestDelay instead.
    for (std::uint32_t i = 0; i < 20; ++i) {
        last = pacer.due(i * 3000, now);
        EXPECT_LE(last - now, BurstPacer::longestDelay);
    }
    // 60 fps frames wait 95% of their own spacing, under the longest spacing.
    BurstPacer fast;
    EXPECT_EQ(fast.due(0, now), now);
    // 1500 ticks are 16.67 ms, and 95% of that is 15.83 ms, so the 25 ms cap does not come into
    // play. A fresh pacer is used because the burst above would affect the result.
    EXPECT_NEAR((duration<double, std::milli>(fast.due(1500, now) - now).count()), 15.83, 0.01);
}

} // namespace
} // namespace veltrana::rtc
