#include "VeltranaPhone/rtc/RtcpReceiverRoundTrip.h"

#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

using namespace veltrana::rtc;

namespace {

// A receiver report of `ssrc` with no report blocks, as a receive-only client sends.
GstBuffer *receiverReport(std::uint32_t ssrc)
{
    ensureGstInitialised();
    GstBuffer *buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, ssrc);
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

} // namespace

TEST(RtcpReceiverRoundTrip, aReferenceTimeAndItsEchoTravelInValidCompounds)
{
    GstBuffer *report = receiverReport(0x11223344);
    const std::uint64_t ntp = (std::uint64_t(5000) << 32) | 0x80000000u; // 5000.5 s
    GstBuffer *stamped = rtcpxr::withReferenceTime(report, ntp);
    ASSERT_NE(stamped, nullptr);
    EXPECT_TRUE(gst_rtcp_buffer_validate(stamped));
    const auto times = rtcpxr::referenceTimes(stamped);
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].ssrc, 0x11223344u);
    EXPECT_EQ(times[0].ntp, ntp);
    EXPECT_TRUE(rtcpxr::delaysSinceLastReport(stamped).empty());

    GstBuffer *senderReport = receiverReport(0x55667788);
    GstBuffer *answer = rtcpxr::withDelaysSinceLastReport(
        senderReport, {{0x11223344, rtcpxr::middle32(ntp), 65536 / 100}, {0x99, 1, 2}});
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(gst_rtcp_buffer_validate(answer));
    const auto delays = rtcpxr::delaysSinceLastReport(answer);
    ASSERT_EQ(delays.size(), 2u);
    EXPECT_EQ(delays[0].ssrc, 0x11223344u);
    EXPECT_EQ(delays[0].lastReport, rtcpxr::middle32(ntp));
    EXPECT_EQ(delays[0].delay, std::uint32_t(65536 / 100));

    // Not RTCP at all: nothing to stamp, nothing to read.
    GstBuffer *junk = gst_buffer_new_wrapped(g_strdup("junk"), 4);
    EXPECT_EQ(rtcpxr::withReferenceTime(junk, ntp), nullptr);
    EXPECT_TRUE(rtcpxr::referenceTimes(junk).empty());
    for (GstBuffer *buffer : {report, stamped, senderReport, answer, junk})
        gst_buffer_unref(buffer);
}

TEST(RtcpReceiverRoundTrip, theRoundTripIsTheEchoLessTheSendersHold)
{
    constexpr std::uint32_t second = 65536;
    struct Case
    {
        std::uint32_t now, lastReport, delay;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {10 * second, 9 * second, second / 2, 0.5},
        {10 * second + second / 100, 10 * second, 0, 0.01},
        {5, 0xffff'fff0u, 0, 21.0 / 65536.0}, // across the wrap of the middle 32 bits
        {10 * second, 0, 0, std::nullopt}, // the sender holds no reference time of ours
        {10 * second, 9 * second, 2 * second, std::nullopt}, // held longer than the whole trip
        {100 * second, 9 * second, 0, std::nullopt}, // stale
    };
    for (const Case &c : cases) {
        const auto got = ReceiverRoundTrip::roundTripOf(c.now, c.lastReport, c.delay);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.now << " " << c.lastReport;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-4);
        }
    }
}
