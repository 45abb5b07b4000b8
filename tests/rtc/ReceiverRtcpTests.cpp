#include "VeltranaPhone/rtc/ReceiverRtcp.h"
#include "VeltranaPhone/rtc/RtcpBytes.h"

#include "VeltranaPhone/rtc/GstRuntime.h"

#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <map>

using namespace veltrana::rtc;
using namespace veltrana::rtc::rtcpbytes;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point start = Clock::time_point(1000s);
constexpr std::uint32_t ourSsrc = 0x0a0b0c0d;
constexpr std::uint32_t video = 0x11111111;

// An RTP packet; with `transportSequence` it carries the transport-wide sequence number as
// one-byte header extension `extensionId`.
std::vector<std::uint8_t> rtp(std::uint32_t ssrc, std::uint16_t sequence, std::uint32_t timestamp,
                              std::optional<std::uint16_t> transportSequence = std::nullopt, int extensionId = 3,
                              std::size_t payload = 1000)
{
    std::vector<std::uint8_t> out;
    put8(out, transportSequence ? 0x90 : 0x80);
    put8(out, 96);
    put16(out, sequence);
    put32(out, timestamp);
    put32(out, ssrc);
    if (transportSequence) {
        put16(out, 0xbede);
        put16(out, 1);
        put8(out, std::uint8_t(extensionId << 4 | 1));
        put16(out, *transportSequence);
        put8(out, 0);
    }
    out.resize(out.size() + payload, 0);
    return out;
}

// What webrtcbin sends between its regular reports: a receiver report without blocks.
std::vector<std::uint8_t> emptyReceiverReport(std::uint32_t ssrc = ourSsrc)
{
    std::vector<std::uint8_t> out{0x80, receiverReport, 0, 1};
    put32(out, ssrc);
    return out;
}

std::vector<std::uint8_t> senderReportOf(std::uint32_t ssrc, std::uint64_t ntp, std::vector<std::uint8_t> blocks = {})
{
    std::vector<std::uint8_t> out{std::uint8_t(0x80 | blocks.size() / 24), senderReport, 0, 0};
    put32(out, ssrc);
    put32(out, std::uint32_t(ntp >> 32));
    put32(out, std::uint32_t(ntp));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    out.insert(out.end(), blocks.begin(), blocks.end());
    finishPacket(out, 0);
    return out;
}

std::vector<std::uint8_t> blockAbout(std::uint32_t ssrc, std::uint32_t lastReport, std::uint32_t delay)
{
    std::vector<std::uint8_t> out;
    put32(out, ssrc);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, lastReport);
    put32(out, delay);
    return out;
}

struct ParsedBlock
{
    std::uint32_t ssrc;
    std::uint8_t fraction;
    std::int32_t lost;
    std::uint32_t highest;
    std::uint32_t jitter;
    std::uint32_t lsr;
    std::uint32_t dlsr;
};

// Read back with GStreamer's own RTCP parser, which also checks that the compound is valid.
struct Parsed
{
    bool valid = false;
    std::vector<std::uint8_t> types;
    std::vector<ParsedBlock> blocks;
    std::vector<std::vector<std::uint8_t>> transportFeedback; // FCI
    std::vector<std::uint64_t> remb;
};

Parsed parse(const std::vector<std::uint8_t> &compound)
{
    ensureGstInitialised();
    Parsed parsed;
    GstBuffer *buffer = gst_buffer_new_memdup(compound.data(), compound.size());
    parsed.valid = gst_rtcp_buffer_validate_reduced(buffer);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (parsed.valid && gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) {
        GstRTCPPacket packet;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more; more = gst_rtcp_packet_move_to_next(&packet)) {
            const auto type = gst_rtcp_packet_get_type(&packet);
            parsed.types.push_back(std::uint8_t(type));
            if (type == GST_RTCP_TYPE_RR || type == GST_RTCP_TYPE_SR) {
                for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
                    ParsedBlock block{};
                    gint32 lost = 0;
                    gst_rtcp_packet_get_rb(&packet, i, &block.ssrc, &block.fraction, &lost, &block.highest, &block.jitter,
                                           &block.lsr, &block.dlsr);
                    block.lost = lost;
                    parsed.blocks.push_back(block);
                }
            } else if (type == GST_RTCP_TYPE_RTPFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_TWCC) {
                const guint8 *fci = gst_rtcp_packet_fb_get_fci(&packet);
                parsed.transportFeedback.emplace_back(fci, fci + 4 * gst_rtcp_packet_fb_get_fci_length(&packet));
            } else if (type == GST_RTCP_TYPE_PSFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB) {
                const guint8 *fci = gst_rtcp_packet_fb_get_fci(&packet);
                if (gst_rtcp_packet_fb_get_fci_length(&packet) >= 2 && std::equal(fci, fci + 4, "REMB")) {
                    const std::uint32_t field = get32(fci + 4) & 0xffffff;
                    parsed.remb.push_back(std::uint64_t(field & 0x3ffff) << (field >> 18));
                }
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
    }
    gst_buffer_unref(buffer);
    return parsed;
}

// Transport-wide feedback read back: the arrival (microseconds from the reference time) of
// each sequence number it reports received, and those it reports missing.
struct Feedback
{
    std::map<std::uint16_t, std::int64_t> received;
    std::vector<std::uint16_t> missing;
};

Feedback readFeedback(const std::vector<std::uint8_t> &fci)
{
    Feedback feedback;
    const std::uint16_t base = get16(fci.data());
    const std::uint16_t count = get16(fci.data() + 2);
    std::vector<int> statuses;
    std::size_t at = 8;
    while (statuses.size() < count) {
        const std::uint16_t chunk = get16(fci.data() + at);
        at += 2;
        if (!(chunk & 0x8000)) {
            for (int i = 0; i < (chunk & 0x1fff); ++i)
                statuses.push_back((chunk >> 13) & 3);
        } else if (chunk & 0x4000) {
            for (int i = 0; i < 7; ++i)
                statuses.push_back((chunk >> (12 - 2 * i)) & 3);
        } else {
            for (int i = 0; i < 14; ++i)
                statuses.push_back((chunk >> (13 - i)) & 1);
        }
    }
    std::int64_t time = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto sequence = std::uint16_t(base + i);
        if (statuses[i] == 0) {
            feedback.missing.push_back(sequence);
            continue;
        }
        const std::int64_t delta = statuses[i] == 1 ? fci[at] : std::int16_t(get16(fci.data() + at));
        at += statuses[i] == 1 ? 1 : 2;
        time += delta * 250;
        feedback.received[sequence] = time;
    }
    return feedback;
}

std::vector<std::uint8_t> supplemented(ReceiverRtcp &rtcp, const std::vector<std::uint8_t> &compound, Clock::time_point now)
{
    return rtcp.supplement(compound.data(), compound.size(), now).value_or(compound);
}

} // namespace

// Browsers and servers take loss, jitter and the round trip from our report blocks: every
// stream gets one about once a second, in whichever report leaves then.
TEST(ReceiverRtcpReports, blocksCountLossAcrossTheWrapAndComeAboutOncePerSecond)
{
    ReceiverRtcp rtcp;
    rtcp.setClockRate(video, 90000);
    auto now = start;
    // 65500 ... 65535, 0 ... 63 with every tenth lost: 100 expected, 90 received.
    for (int i = 0; i < 100; ++i, now += 1ms)
        if (i % 10 != 5) {
            const auto packet = rtp(video, std::uint16_t(65500 + i), 90u * std::uint32_t(i));
            rtcp.onRtp(packet.data(), packet.size(), now);
        }
    const auto first = parse(supplemented(rtcp, emptyReceiverReport(), now));
    ASSERT_TRUE(first.valid);
    ASSERT_EQ(first.blocks.size(), 1u);
    EXPECT_EQ(first.blocks[0].ssrc, video);
    EXPECT_EQ(first.blocks[0].lost, 10);
    EXPECT_EQ(first.blocks[0].fraction, 25); // 10 of 100, in 256ths
    EXPECT_EQ(first.blocks[0].highest, 65536u + 63u);
    EXPECT_EQ(first.blocks[0].lsr, 0u) << "no sender report yet";

    const auto soon = emptyReceiverReport();
    EXPECT_FALSE(rtcp.supplement(soon.data(), soon.size(), now + 300ms)) << "a block within the second";

    // Nothing lost since: the fraction starts again, the cumulative count stays.
    for (int i = 100; i < 150; ++i) {
        const auto packet = rtp(video, std::uint16_t(65500 + i), 90u * std::uint32_t(i));
        rtcp.onRtp(packet.data(), packet.size(), now + 500ms);
    }
    const auto second = parse(supplemented(rtcp, emptyReceiverReport(), now + 1100ms));
    ASSERT_EQ(second.blocks.size(), 1u);
    EXPECT_EQ(second.blocks[0].fraction, 0);
    EXPECT_EQ(second.blocks[0].lost, 10);
}

TEST(ReceiverRtcpReports, blocksNameTheSendersLastReportAndTheDelaySince)
{
    ReceiverRtcp rtcp;
    auto packet = rtp(video, 7, 0);
    rtcp.onRtp(packet.data(), packet.size(), start);
    const std::uint64_t ntp = std::uint64_t(0x12345678) << 32 | 0x9abc0000u;
    const auto report = senderReportOf(video, ntp);
    rtcp.onIncomingRtcp(report.data(), report.size(), start);
    const auto parsed = parse(supplemented(rtcp, emptyReceiverReport(), start + 250ms));
    ASSERT_EQ(parsed.blocks.size(), 1u);
    EXPECT_EQ(parsed.blocks[0].lsr, 0x56789abcu);
    EXPECT_NEAR(double(parsed.blocks[0].dlsr) / 65536.0, 0.25, 0.001);
}

// Where the report is not one (a reduced-size feedback packet alone) a receiver report goes
// first; where the session reported a stream itself, ours does not repeat it.
TEST(ReceiverRtcpReports, blocksGoIntoWhatTheCompoundLacksAndNoStreamTwice)
{
    constexpr std::uint32_t audio = 0x22222222;
    ReceiverRtcp rtcp;
    for (const std::uint32_t ssrc : {video, audio}) {
        const auto packet = rtp(ssrc, 1, 0);
        rtcp.onRtp(packet.data(), packet.size(), start);
    }
    std::vector<std::uint8_t> nack{0x81, transportFeedback, 0, 3};
    put32(nack, ourSsrc);
    put32(nack, video);
    put32(nack, 0x00050000);
    const auto withReport = parse(supplemented(rtcp, nack, start));
    ASSERT_TRUE(withReport.valid);
    EXPECT_EQ(withReport.types, (std::vector<std::uint8_t>{receiverReport, transportFeedback}));
    EXPECT_EQ(withReport.blocks.size(), 2u);

    ReceiverRtcp other;
    for (const std::uint32_t ssrc : {video, audio}) {
        const auto packet = rtp(ssrc, 1, 0);
        other.onRtp(packet.data(), packet.size(), start);
    }
    std::vector<std::uint8_t> sessionsOwn{0x81, receiverReport, 0, 7};
    put32(sessionsOwn, ourSsrc);
    const auto block = blockAbout(audio, 0, 0);
    sessionsOwn.insert(sessionsOwn.end(), block.begin(), block.end());
    const auto merged = parse(supplemented(other, sessionsOwn, start));
    ASSERT_TRUE(merged.valid);
    ASSERT_EQ(merged.types, std::vector<std::uint8_t>{receiverReport});
    ASSERT_EQ(merged.blocks.size(), 2u);
    EXPECT_EQ(merged.blocks[0].ssrc, audio);
    EXPECT_EQ(merged.blocks[1].ssrc, video);
}

// RFC 3550 6.1: a compound begins with a report and carries the source's CNAME. The session
// writes its early feedback without one where reduced size is agreed, its own transport-wide
// feedback alone in a compound, and our extended reports follow; where the descriptions never
// agreed reduced-size RTCP (RFC 5506) a receiver report goes first, with the CNAME the session
// gave in its last full compound.
TEST(ReceiverRtcpReports, compoundsBeginWithAReportUnlessReducedSizeWasAgreed)
{
    std::vector<std::uint8_t> nack{0x81, transportFeedback, 0, 3};
    put32(nack, ourSsrc);
    put32(nack, video);
    put32(nack, 0x00050000);
    std::vector<std::uint8_t> sessionsFeedback{0x8f, transportFeedback, 0, 4};
    put32(sessionsFeedback, ourSsrc);
    put32(sessionsFeedback, video);
    put32(sessionsFeedback, 0x00010001);
    put32(sessionsFeedback, 0x00000000);
    std::vector<std::uint8_t> extendedReport{0x80, 207, 0, 4};
    put32(extendedReport, ourSsrc);
    put32(extendedReport, 0x04000002);
    put32(extendedReport, 0x12345678);
    put32(extendedReport, 0x9abcdef0);
    // The session's full report: RR and SDES with its CNAME.
    auto full = emptyReceiverReport();
    const std::vector<std::uint8_t> cname{0x81, 202, 0, 3, 0x0a, 0x0b, 0x0c, 0x0d, 1, 4, 'u', 's', 'e', 'r', 0, 0};
    full.insert(full.end(), cname.begin(), cname.end());
    const auto join = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr std::uint8_t xr = 207, sdes = 202;
    struct Case
    {
        const char *name;
        ReceiverRtcpSettings settings;
        std::vector<std::uint8_t> compound;
        std::vector<std::uint8_t> types;
    };
    for (const Case &c : {
             Case{"early feedback, reduced size not agreed", {}, join(nack, extendedReport),
                  {receiverReport, sdes, transportFeedback, xr}},
             Case{"the session's transport-wide feedback taken out", {.transportWideCcId = 3}, join(sessionsFeedback, extendedReport),
                  {receiverReport, sdes, xr}},
             Case{"early feedback, reduced size agreed", {.reducedSize = true}, join(nack, extendedReport), {transportFeedback, xr}},
             Case{"a full report stays as it is", {}, join(full, extendedReport), {receiverReport, sdes, xr}},
         }) {
        SCOPED_TRACE(c.name);
        ReceiverRtcp rtcp;
        rtcp.configure(c.settings);
        (void)rtcp.supplement(full.data(), full.size(), start);
        const auto parsed = parse(supplemented(rtcp, c.compound, start + 100ms));
        ASSERT_TRUE(parsed.valid);
        EXPECT_EQ(parsed.types, c.types);
    }
}

// The round trip from the peer's blocks about our own sender reports (the microphone's): the
// time since that report left, less the delay the peer held it.
TEST(ReceiverRtcpRoundTrip, comesFromTheBlocksAboutOurSenderReports)
{
    ReceiverRtcp rtcp;
    const std::uint64_t ntp = std::uint64_t(0xe0000001) << 32 | 0x23450000u;
    const auto ours = senderReportOf(ourSsrc, ntp);
    (void)rtcp.supplement(ours.data(), ours.size(), start);
    const std::uint32_t lastReport = 0x00012345;

    struct Case
    {
        const char *name;
        std::uint32_t about;
        std::uint32_t lastReport;
        std::optional<double> roundTrip;
    };
    for (const Case &c : {Case{"another stream", 0x99999999, lastReport, std::nullopt},
                          Case{"a report we never sent", ourSsrc, 0x00054321, std::nullopt},
                          Case{"no report yet", ourSsrc, 0, std::nullopt},
                          Case{"ours", ourSsrc, lastReport, 0.060}}) {
        SCOPED_TRACE(c.name);
        const auto incoming = senderReportOf(video, 0, blockAbout(c.about, c.lastReport, 500u * 65536u / 1000u));
        const auto measured = rtcp.onIncomingRtcp(incoming.data(), incoming.size(), start + 560ms);
        ASSERT_EQ(measured.has_value(), c.roundTrip.has_value());
        if (c.roundTrip) {
            EXPECT_NEAR(*measured, *c.roundTrip, 0.001);
        }
    }
    ASSERT_TRUE(rtcp.roundTripSeconds());
    EXPECT_NEAR(*rtcp.roundTripSeconds(), 0.060, 0.001);
}

// Packets reordered by the path are late, not lost: the feedback after they come reports them
// received, with their real arrival, where the feedback before had them missing.
TEST(ReceiverRtcpTransportFeedback, reportsALatePacketReceivedInTheNextFeedback)
{
    ReceiverRtcp rtcp;
    rtcp.configure({.transportWideCcId = 3, .remb = false});
    const auto arrive = [&](std::uint16_t sequence, Clock::time_point at) {
        const auto packet = rtp(video, sequence, 0, std::uint16_t(65533 + sequence));
        return rtcp.onRtp(packet.data(), packet.size(), at);
    };
    // Transport-wide 65533, 65534, then 0 and 1 across the wrap; 65535 is late.
    EXPECT_TRUE(arrive(0, start)) << "the first packet makes feedback due";
    arrive(1, start + 1ms);
    arrive(3, start + 2ms);
    arrive(4, start + 3ms);
    const auto first = parse(supplemented(rtcp, emptyReceiverReport(), start + 5ms));
    ASSERT_TRUE(first.valid);
    ASSERT_EQ(first.transportFeedback.size(), 1u);
    const auto before = readFeedback(first.transportFeedback[0]);
    EXPECT_EQ(before.missing, std::vector<std::uint16_t>{65535});
    EXPECT_EQ(before.received.size(), 4u);

    arrive(2, start + 20ms); // the late one
    arrive(5, start + 21ms);
    arrive(7, start + 22ms); // 6 lost
    const auto second = parse(supplemented(rtcp, emptyReceiverReport(), start + 60ms));
    ASSERT_EQ(second.transportFeedback.size(), 1u);
    const auto after = readFeedback(second.transportFeedback[0]);
    ASSERT_TRUE(after.received.contains(65535)) << "the late packet is not reported received";
    EXPECT_EQ(after.missing, std::vector<std::uint16_t>{3});
    // Arrivals against the reference time keep their spacing (250 µs units).
    EXPECT_NEAR(double(after.received.at(2) - after.received.at(65535)), 1000.0, 250.0);

    // Nothing new: no feedback.
    const auto third = parse(supplemented(rtcp, emptyReceiverReport(), start + 200ms));
    EXPECT_TRUE(third.transportFeedback.empty());
}

TEST(ReceiverRtcpTransportFeedback, takesTheSessionsOwnFeedbackOutWhereItWritesItself)
{
    ReceiverRtcp rtcp;
    rtcp.configure({.transportWideCcId = 3, .remb = false});
    auto compound = emptyReceiverReport();
    std::vector<std::uint8_t> theirs{0x8f, transportFeedback, 0, 4};
    put32(theirs, ourSsrc);
    put32(theirs, video);
    put32(theirs, 0x00010001);
    put32(theirs, 0x00000000);
    compound.insert(compound.end(), theirs.begin(), theirs.end());
    const auto parsed = parse(supplemented(rtcp, compound, start));
    EXPECT_EQ(parsed.types, std::vector<std::uint8_t>{receiverReport});
}

// REMB: written where agreed, about once a second, growing above what arrives while the delay
// stays flat (a sender waits to be told there is room) and falling below it once a queue builds.
TEST(ReceiverRtcpRemb, followsTheArrivingRateUpAndBacksOffWhenAQueueBuilds)
{
    ReceiverRtcp rtcp;
    rtcp.configure({.transportWideCcId = std::nullopt, .remb = true});
    rtcp.setClockRate(video, 90000);
    std::vector<std::uint64_t> sent;
    std::uint16_t sequence = 0;
    auto now = start;
    // 1 Mbit/s: 125 packets of 1000 bytes a second, every 8 ms; after 4 s each packet waits
    // 2 ms longer than the one before (a queue building at the bottleneck).
    for (int step = 0; step < 6 * 125; ++step, now += 8ms) {
        const auto sentAt = std::uint32_t(step * 8 * 90);
        const auto queued = step > 4 * 125 ? std::chrono::milliseconds(2 * (step - 4 * 125)) : 0ms;
        const auto packet = rtp(video, sequence++, sentAt, std::nullopt, 3, 1000 - 12);
        rtcp.onRtp(packet.data(), packet.size(), now + queued);
        if (step % 4 == 0)
            for (const auto bps : parse(supplemented(rtcp, emptyReceiverReport(), now + queued)).remb)
                sent.push_back(bps);
    }
    ASSERT_GE(sent.size(), 5u);
    const std::uint64_t arriving = 1'000'000;
    EXPECT_GT(sent[3], arriving) << "no room offered above the arriving rate";
    EXPECT_GT(sent[3], sent[1]) << "the estimate did not grow while nothing queued";
    EXPECT_LT(sent.back(), arriving) << "no back-off while the queue grew";

    ReceiverRtcp notAgreed;
    const auto packet = rtp(video, 1, 0);
    for (int i = 0; i < 200; ++i)
        notAgreed.onRtp(packet.data(), packet.size(), start + i * 10ms);
    EXPECT_TRUE(parse(supplemented(notAgreed, emptyReceiverReport(), start + 3s)).remb.empty());
}

// The statistics' available bitrate is the receiver's estimate whatever feedback the sender
// takes its rate from: none before half a second of packets, then above what arrives.
TEST(ReceiverRtcpRemb, theAvailableBitrateIsEstimatedWithoutREMBToo)
{
    for (const bool remb : {false, true}) {
        SCOPED_TRACE(remb ? "REMB agreed" : "transport-wide feedback");
        ReceiverRtcp rtcp;
        rtcp.configure({.transportWideCcId = remb ? std::nullopt : std::optional(3), .remb = remb});
        rtcp.setClockRate(video, 90000);
        EXPECT_EQ(rtcp.availableIncomingBps(start), std::nullopt);
        auto now = start;
        std::uint16_t sequence = 0;
        for (int step = 0; step < 3 * 125; ++step, now += 8ms) {
            const auto packet = rtp(video, sequence++, std::uint32_t(step * 8 * 90), std::nullopt, 3, 1000 - 12);
            rtcp.onRtp(packet.data(), packet.size(), now);
            if (step == 50) {
                EXPECT_EQ(rtcp.availableIncomingBps(now), std::nullopt) << "400 ms of packets say little";
            }
        }
        const std::optional<std::uint64_t> available = rtcp.availableIncomingBps(now);
        ASSERT_TRUE(available.has_value());
        EXPECT_GT(*available, 1'000'000u) << "no room above what arrives while nothing queues";
    }
}

// A sender's pacing spreads a frame's packets, which share one RTP timestamp, over the time
// to the next frame: read against the RTP timestamp that looks like a queue, against the
// absolute send time it is none. The send time wraps every 64 s, here in the middle.
TEST(ReceiverRtcpRemb, readsTheOneWayDelayFromTheAbsoluteSendTimeAcrossItsWrap)
{
    ReceiverRtcp rtcp;
    rtcp.configure({.transportWideCcId = std::nullopt, .remb = true, .absSendTimeId = 2});
    rtcp.setClockRate(video, 90000);
    const auto packet = [](std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t sendTime) {
        std::vector<std::uint8_t> out;
        put8(out, 0x90);
        put8(out, 96);
        put16(out, sequence);
        put32(out, timestamp);
        put32(out, video);
        put16(out, 0xbede);
        put16(out, 1);
        put8(out, 2 << 4 | 2);
        put24(out, sendTime & 0xffffff);
        out.resize(1000, 0);
        return out;
    };
    // 1 Mbit/s at 5 frames a second: 25 packets a frame, 8 ms apart.
    const std::uint32_t wrapsAt = 0x1000000u - 3u * (1u << 18); // three seconds in
    std::vector<std::uint64_t> sent;
    std::uint16_t sequence = 0;
    for (int step = 0; step < 6 * 125; ++step) {
        const auto sentAt = std::chrono::milliseconds(8 * step);
        const auto sendTime = std::uint32_t(wrapsAt + std::uint64_t(sentAt.count()) * (1u << 18) / 1000u);
        const auto frameTimestamp = std::uint32_t(step / 25 * 18000);
        const auto bytes = packet(sequence++, frameTimestamp, sendTime);
        const auto arrival = start + sentAt + 20ms;
        rtcp.onRtp(bytes.data(), bytes.size(), arrival);
        if (step % 5 == 0)
            for (const auto bps : parse(supplemented(rtcp, emptyReceiverReport(), arrival)).remb)
                sent.push_back(bps);
    }
    ASSERT_GE(sent.size(), 5u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i], sent[i - 1]) << "REMB " << i << " fell without a queue";
    EXPECT_GT(sent.back(), 2'000'000u);
}

TEST(ReceiverRtcpRemb, writesTheRateAsMantissaAndExponent)
{
    const auto packet = ReceiveBandwidthEstimate::rembPacket(ourSsrc, 20'000'000, {video, 0x22222222});
    const auto parsed = parse(packet);
    ASSERT_TRUE(parsed.valid);
    ASSERT_EQ(parsed.remb.size(), 1u);
    // 18 bits of mantissa: the rate within one part in 2^17.
    EXPECT_NEAR(double(parsed.remb[0]), 20e6, 20e6 / 131072.0);
    EXPECT_EQ(get32(packet.data() + 16) >> 24, 2u) << "SSRC count";
}

TEST(RtpHeaderExtensions, areFoundInTheOneAndTwoByteForms)
{
    auto oneByte = rtp(video, 1, 0, 0x1234, 5);
    ASSERT_TRUE(rtpHeaderExtension(oneByte.data(), oneByte.size(), 5));
    EXPECT_EQ(*rtpHeaderExtension(oneByte.data(), oneByte.size(), 5), (std::vector<std::uint8_t>{0x12, 0x34}));
    EXPECT_FALSE(rtpHeaderExtension(oneByte.data(), oneByte.size(), 4));

    std::vector<std::uint8_t> twoByte{0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00, 0, 2, 0, 7, 3, 0xaa, 0xbb, 0xcc, 0, 0};
    ASSERT_TRUE(rtpHeaderExtension(twoByte.data(), twoByte.size(), 7));
    EXPECT_EQ(*rtpHeaderExtension(twoByte.data(), twoByte.size(), 7), (std::vector<std::uint8_t>{0xaa, 0xbb, 0xcc}));

    // A length past the packet's end is no extension.
    auto cut = oneByte;
    cut[15] = 40;
    EXPECT_FALSE(rtpHeaderExtension(cut.data(), 20, 5));
}
