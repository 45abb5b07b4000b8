/*
 * Tests the RTCP extended-report blocks from which a receive-only side measures its round trip.
 * One helper stamps a reference time on a receiver report, another answers with that time and how
 * long it was held, and the readers take both back out. The arithmetic is tested on plain numbers,
 * and the readers again on hand-written compounds with misleading lengths. The tests release the
 * GStreamer buffers themselves.
 */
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
    // Unmapping a writable RTCP map also shrinks the buffer from its 1400 bytes of room to the
    // packet written, so it has to happen before the buffer is handed out.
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
    // Delays count in 1/65536 s, so 65536 / 100 is 655, about 10 ms. The middle 32 bits of the
    // reference time are 0x13888000: the low half of 5000, then the top half of the fraction.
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
    // The helpers leave their input with the caller, so report and stamped are released
    // separately, as are senderReport and answer.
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
    // The figure is now - lastReport - delay in unsigned 32-bit units, over 65536: 10 - 9 - 0.5 =
    // 0.5 s in the first row, and 5 - 0xfffffff0 wrapping to 21 units in the third. A 2 s hold in
    // a 1 s trip would wrap to a huge number, so it must give nothing.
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
            // second / 100 is cut to 655 units, 0.009995 s instead of 0.01, hence the tolerance.
            EXPECT_NEAR(*got, *c.expected, 1e-4);
        }
    }
}

namespace {

// A compound written out word by word, in its own allocation, so a read past it is a read past
// the buffer.
GstBuffer *compoundOf(const std::vector<std::uint32_t> &words)
{
    ensureGstInitialised();
    std::vector<std::uint8_t> bytes;
    // RTCP is big-endian: 0x80cf0005 becomes the bytes 80 cf 00 05.
    for (const std::uint32_t word : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(std::uint8_t(word >> shift));
    return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

} // namespace

TEST(RtcpReceiverRoundTrip, readsNoReportBlockPastItsPacket)
{
    constexpr std::uint32_t rr = 0x80c90001, rrSsrc = 0x0a0b0c0d;
    struct Case
    {
        const char *what;
        std::vector<std::uint32_t> words;
        std::size_t delays;
        std::size_t referenceTimes;
    };
    // Lengths count the 32-bit words after a header, so packet 0x80cf0002 spans three words. In
    // the second row its block 0x05000003 wants three more, which belong to the next packet; the
    // reader must drop that block, yet resume at 0x80cf0004 and find the reference time there.
    const Case cases[] = {
        {"a peer's compound: DLRR blocks of one word, and one of 0xe201 words in a packet of five",
         {0x80cf0005, 0x00ffe2e2, 0x05000001, 0x05000001, 0x0500e201, 0x05000001, 0x80ca0000, 0x80cf0002, 0xe2e2e2e2,
          0x05000001, 0x80cf0002, 0xffe2e2e2, 0x05000001},
         0, 0},
        {"a DLRR block that claims a sub-block its packet lacks, then a sound reference time",
         {rr, rrSsrc, 0x80cf0002, 1, 0x05000003, 0x80cf0004, 2, 0x04000002, 0x00001388, 0x80000000}, 0, 1},
        {"a DLRR block of four words: no whole number of sub-blocks",
         {rr, rrSsrc, 0x80cf0006, 1, 0x05000004, 0x11, 0x22, 0x33, 0x44}, 0, 0},
        {"a reference time block cut after its header, then another packet",
         {0x80cf0004, 1, 0x07000001, 0xdeadbeef, 0x04000002, rr, rrSsrc}, 0, 0},
        {"an XR packet of its header alone, last in the compound", {rr, rrSsrc, 0x80cf0000}, 0, 0},
        {"a block of a type we do not read, then a sound DLRR block",
         {rr, rrSsrc, 0x80cf0007, 1, 0x07000001, 0xdeadbeef, 0x05000003, 0x11223344, 0x00010000, 0x00000100}, 1, 0},
    };
    for (const Case &c : cases) {
        GstBuffer *compound = compoundOf(c.words);
        EXPECT_EQ(rtcpxr::delaysSinceLastReport(compound).size(), c.delays) << c.what;
        EXPECT_EQ(rtcpxr::referenceTimes(compound).size(), c.referenceTimes) << c.what;
        // This object has stamped no report of its own, so it must give no round trip even for the
        // last row, where a delay does parse.
        ReceiverRoundTrip roundTrip;
        roundTrip.readIncoming(compound);
        EXPECT_FALSE(roundTrip.roundTripSeconds()) << c.what;
        gst_buffer_unref(compound);
    }
}
