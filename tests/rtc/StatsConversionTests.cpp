#include "VeltranaPhone/rtc/GstStatsConversion.h"

#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace veltrana::rtc;

namespace {

// The shape of webrtcbin's get-stats reply: one sub-structure per statistics object.
GstStructure *reply()
{
    ensureGstInitialised();
    GstStructure *codec = gst_structure_new("codec-stats", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_CODEC,
                                            "timestamp", G_TYPE_DOUBLE, 1500.5, "clock-rate", G_TYPE_UINT, 90000u,
                                            "encoding-name", G_TYPE_STRING, "H265", nullptr);
    GstStructure *inbound = gst_structure_new(
        "rtp-inbound", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_INBOUND_RTP, "timestamp", G_TYPE_DOUBLE, 1500.5,
        "packets-lost", G_TYPE_INT64, gint64(7), "jitter", G_TYPE_DOUBLE, 0.004, "codec-id", G_TYPE_STRING, "codec-1",
        "ssrc", G_TYPE_UINT, 1234u, "packets-retransmitted", G_TYPE_UINT64, guint64(3), nullptr);
    GstStructure *pair = gst_structure_new("candidate-pair", "type", GST_TYPE_WEBRTC_STATS_TYPE,
                                           GST_WEBRTC_STATS_CANDIDATE_PAIR, "nominated", G_TYPE_BOOLEAN, TRUE,
                                           "round-trip-time", G_TYPE_DOUBLE, 0.012, nullptr);
    GstStructure *out = gst_structure_new("application/x-webrtc-stats", "codec-1", GST_TYPE_STRUCTURE, codec, "inbound-1",
                                          GST_TYPE_STRUCTURE, inbound, "pair-1", GST_TYPE_STRUCTURE, pair, "junk",
                                          G_TYPE_STRING, "not an object", nullptr);
    gst_structure_free(codec);
    gst_structure_free(inbound);
    gst_structure_free(pair);
    return out;
}

} // namespace

TEST(GstStatsConversion, givesStandardNamesTypesAndMicrosecondTimestamps)
{
    GstStructure *gst = reply();
    StatsReport report = convertGstStats(gst);
    gst_structure_free(gst);

    ASSERT_EQ(report.size(), 3u);
    const RtcStats &inbound = report.at("inbound-1");
    EXPECT_EQ(inbound.type, "inbound-rtp");
    EXPECT_EQ(inbound.timestampUs, 1500500);
    ASSERT_NE(inbound.number("packetsLost"), nullptr);
    EXPECT_EQ(*inbound.number("packetsLost"), 7);
    EXPECT_DOUBLE_EQ(*inbound.number("jitter"), 0.004);
    EXPECT_EQ(*inbound.number("retransmittedPacketsReceived"), 3);
    EXPECT_EQ(*inbound.text("codecId"), "codec-1");
    // webrtcbin leaves kind out: the codec's 90 kHz clock says video.
    EXPECT_EQ(*inbound.text("kind"), "video");

    const RtcStats &codec = report.at("codec-1");
    EXPECT_EQ(codec.type, "codec");
    EXPECT_EQ(*codec.text("mimeType"), "video/H265");

    const RtcStats &pair = report.at("pair-1");
    EXPECT_EQ(pair.type, "candidate-pair");
    ASSERT_NE(pair.number("nominated"), nullptr) << "Booleans arrive as numbers";
    EXPECT_EQ(*pair.number("nominated"), 1);
    EXPECT_DOUBLE_EQ(*pair.number("currentRoundTripTime"), 0.012);
}

TEST(GstStatsConversion, theTransportsSelectedPairGetsTheStandardShape)
{
    // What webrtcbin 1.22 replies: candidate types swapped, a bare pair, the selection only on the
    // transport, and a round-trip time only on the receiver report of our own outgoing audio.
    ensureGstInitialised();
    auto object = [](const char *name, GstWebRTCStatsType type) {
        return gst_structure_new(name, "type", GST_TYPE_WEBRTC_STATS_TYPE, type, "timestamp", G_TYPE_DOUBLE, 2000.0,
                                 nullptr);
    };
    GstStructure *local = object("local", GST_WEBRTC_STATS_REMOTE_CANDIDATE);
    gst_structure_set(local, "candidate-type", G_TYPE_STRING, "host", nullptr);
    GstStructure *remote = object("remote", GST_WEBRTC_STATS_LOCAL_CANDIDATE);
    GstStructure *pair = object("pair", GST_WEBRTC_STATS_CANDIDATE_PAIR);
    gst_structure_set(pair, "local-candidate-id", G_TYPE_STRING, "cand-local", "remote-candidate-id", G_TYPE_STRING,
                      "cand-remote", nullptr);
    GstStructure *transport = object("transport", GST_WEBRTC_STATS_TRANSPORT);
    gst_structure_set(transport, "selected-candidate-pair-id", G_TYPE_STRING, "pair-1", nullptr);
    GstStructure *unrelated = object("pair", GST_WEBRTC_STATS_CANDIDATE_PAIR);
    GstStructure *receiverReport = object("rr", GST_WEBRTC_STATS_REMOTE_INBOUND_RTP);
    gst_structure_set(receiverReport, "round-trip-time", G_TYPE_DOUBLE, 0.025, nullptr);
    GstStructure *gst = gst_structure_new("application/x-webrtc-stats", "cand-local", GST_TYPE_STRUCTURE, local,
                                          "cand-remote", GST_TYPE_STRUCTURE, remote, "pair-1", GST_TYPE_STRUCTURE, pair,
                                          "pair-2", GST_TYPE_STRUCTURE, unrelated, "transport-1", GST_TYPE_STRUCTURE,
                                          transport, "rr-1", GST_TYPE_STRUCTURE, receiverReport, nullptr);
    for (GstStructure *part : {local, remote, pair, transport, unrelated, receiverReport})
        gst_structure_free(part);
    StatsReport report = convertGstStats(gst);
    gst_structure_free(gst);

    EXPECT_EQ(report.at("cand-local").type, "local-candidate");
    EXPECT_EQ(report.at("cand-remote").type, "remote-candidate");
    const RtcStats &selected = report.at("pair-1");
    ASSERT_NE(selected.text("state"), nullptr);
    EXPECT_EQ(*selected.text("state"), "succeeded");
    EXPECT_EQ(*selected.number("nominated"), 1);
    ASSERT_NE(selected.number("currentRoundTripTime"), nullptr);
    EXPECT_DOUBLE_EQ(*selected.number("currentRoundTripTime"), 0.025);
    // Only the pair in use is vouched for.
    EXPECT_EQ(report.at("pair-2").text("state"), nullptr);

    // The receiver's own estimate stands in for the bitrate webrtcbin does not report.
    supplyAvailableIncomingBitrate(report, 2.5e6);
    ASSERT_NE(selected.number("availableIncomingBitrate"), nullptr);
    EXPECT_DOUBLE_EQ(*selected.number("availableIncomingBitrate"), 2.5e6);
    EXPECT_EQ(report.at("pair-2").number("availableIncomingBitrate"), nullptr);
}

TEST(GstStatsConversion, anEmptyOrMissingReplyIsAnEmptyReport)
{
    EXPECT_TRUE(convertGstStats(nullptr).empty());
    ensureGstInitialised();
    GstStructure *empty = gst_structure_new_empty("application/x-webrtc-stats");
    EXPECT_TRUE(convertGstStats(empty).empty());
    gst_structure_free(empty);
}

TEST(GstStatsConversion, relabelsBundledStreamsByTheirSsrc)
{
    // What webrtcbin reports under bundling: both inbound streams claim audio and one codec.
    StatsReport report;
    report["in-video"] = {"in-video", "inbound-rtp", 1, {{"ssrc", 1111.0}, {"kind", std::string("audio")}, {"codecId", std::string("c1")}}};
    report["in-audio"] = {"in-audio", "inbound-rtp", 1, {{"ssrc", 2222.0}, {"kind", std::string("audio")}, {"codecId", std::string("c1")}}};
    report["in-other"] = {"in-other", "inbound-rtp", 1, {{"ssrc", 3333.0}, {"kind", std::string("audio")}}};
    report["c1"] = {"c1", "codec", 1, {}};
    relabelStreamsBySsrc(report, {{1111, {"video", "H265"}}, {2222, {"audio", "OPUS"}}});

    EXPECT_EQ(*report.at("in-video").text("kind"), "video");
    EXPECT_EQ(*report.at(*report.at("in-video").text("codecId")).text("mimeType"), "video/H265");
    EXPECT_EQ(*report.at(*report.at("in-audio").text("codecId")).text("mimeType"), "audio/OPUS");
    // An SSRC no pad carries (the retransmission stream) is neither the video nor the audio.
    EXPECT_EQ(*report.at("in-other").text("kind"), "other");

    // Before any pad has appeared nothing is known, and webrtcbin's labels stay.
    StatsReport early;
    early["in"] = {"in", "inbound-rtp", 1, {{"ssrc", 3333.0}, {"kind", std::string("video")}}};
    relabelStreamsBySsrc(early, {});
    EXPECT_EQ(*early.at("in").text("kind"), "video");
}

// A figure no SSRC or time can be is none, not what its conversion happens to give: x86-64 gave
// 2^32 + 1111 as 1111, -1 as 0xffffffff, and 1e300 ms as -2^63 µs.
TEST(GstStatsConversion, aFigureNoSsrcOrTimeCanBeNamesNone)
{
    StatsReport report;
    report["wrapped"] = {"wrapped", "inbound-rtp", 1, {{"ssrc", 4294967296.0 + 1111.0}, {"kind", std::string("audio")}}};
    report["negative"] = {"negative", "inbound-rtp", 1, {{"ssrc", -1.0}, {"kind", std::string("audio")}}};
    report["none"] = {"none", "inbound-rtp", 1, {{"ssrc", std::nan("")}, {"kind", std::string("audio")}}};
    relabelStreamsBySsrc(report, {{1111, {"video", "H265"}}, {0xffffffffu, {"video", "H264"}}, {0, {"video", "AV1"}}});
    // Named by no pad's SSRC: none of these is the video.
    for (const char *id : {"wrapped", "negative", "none"}) {
        EXPECT_NE(*report.at(id).text("kind"), "video") << id;
        EXPECT_EQ(report.at(id).text("codecId"), nullptr) << id;
    }
    replaceJitter(report, {{1111, 0.5}, {0xffffffffu, 0.5}, {0, 0.5}});
    for (const char *id : {"wrapped", "negative", "none"})
        EXPECT_EQ(report.at(id).number("jitter"), nullptr) << id;

    ensureGstInitialised();
    for (const double timestampMs : {1e300, -1e300, std::nan("")}) {
        GstStructure *inbound = gst_structure_new("rtp-inbound", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_INBOUND_RTP,
                                                  "timestamp", G_TYPE_DOUBLE, timestampMs, nullptr);
        GstStructure *gst = gst_structure_new("application/x-webrtc-stats", "inbound-1", GST_TYPE_STRUCTURE, inbound, nullptr);
        EXPECT_EQ(convertGstStats(gst).at("inbound-1").timestampUs, 0) << timestampMs;
        gst_structure_free(inbound);
        gst_structure_free(gst);
    }
}

TEST(GstStatsConversion, jitterBufferFiguresComeFromReleaseTimesPerFrameOrPerSample)
{
    using namespace std::chrono_literals;
    RtpArrivalClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    // Video (SSRC 1): two frames of two packets, held 20 ms and 30 ms; later packets don't count.
    clock.record(1, 3000, t0);
    clock.record(1, 3000, t0 + 1ms);
    clock.recordRelease(1, 3000, t0 + 20ms);
    clock.recordRelease(1, 3000, t0 + 21ms);
    clock.record(1, 6000, t0 + 33ms);
    clock.recordRelease(1, 6000, t0 + 63ms);
    // Audio (SSRC 2): 20 ms packets of 960 samples, each held 40 ms; the first has no step yet.
    for (std::uint32_t i = 0; i < 4; ++i) {
        clock.record(2, 960 * i, t0 + i * 20ms);
        clock.recordRelease(2, 960 * i, t0 + i * 20ms + 40ms);
    }
    // A release without a known arrival is not a figure.
    clock.recordRelease(3, 1, t0);

    StatsReport report;
    const auto inbound = [&](const char *id, double ssrc, const char *kind) {
        RtcStats stats;
        stats.id = id;
        stats.type = "inbound-rtp";
        stats.values["ssrc"] = ssrc;
        stats.values["kind"] = std::string(kind);
        report[id] = stats;
    };
    inbound("video", 1, "video");
    inbound("audio", 2, "audio");
    inbound("other", 3, "video");
    JitterBufferTargetTotals targets;
    addJitterBufferFigures(report, clock.jitterBufferTotals(), 20, targets);

    const RtcStats &video = report.at("video");
    EXPECT_DOUBLE_EQ(*video.number("jitterBufferEmittedCount"), 2);
    EXPECT_NEAR(*video.number("jitterBufferDelay"), 0.050, 1e-6);
    EXPECT_DOUBLE_EQ(*video.number("jitterBufferTargetDelay"), 0.040);
    const RtcStats &audio = report.at("audio");
    EXPECT_DOUBLE_EQ(*audio.number("jitterBufferEmittedCount"), 3 * 960);
    EXPECT_NEAR(*audio.number("jitterBufferDelay") / *audio.number("jitterBufferEmittedCount"), 0.040, 1e-6);
    const RtcStats &other = report.at("other");
    EXPECT_DOUBLE_EQ(*other.number("jitterBufferEmittedCount"), 0);

    // The latency adapts to 100 ms and two more frames leave: the interval's target per frame is
    // the new latency, and what went before keeps the old one.
    clock.record(1, 9000, t0 + 66ms);
    clock.recordRelease(1, 9000, t0 + 166ms);
    clock.record(1, 12000, t0 + 99ms);
    clock.recordRelease(1, 12000, t0 + 199ms);
    // A fresh report, as the next stats request makes.
    for (auto &[id, stats] : report)
        for (const char *figure : {"jitterBufferEmittedCount", "jitterBufferDelay", "jitterBufferTargetDelay"})
            stats.values.erase(figure);
    addJitterBufferFigures(report, clock.jitterBufferTotals(), 100, targets);
    EXPECT_DOUBLE_EQ(*report.at("video").number("jitterBufferEmittedCount"), 4);
    EXPECT_NEAR(*report.at("video").number("jitterBufferTargetDelay"), 0.040 + 2 * 0.100, 1e-9);
}

// In-order audio passes the RTP jitter buffer at once and waits for the device in the playout
// buffer; the latency is only how long a missing packet is waited for. Reporting the first hold
// against that latency read ~0.2 ms against a ~300 ms target.
TEST(GstStatsConversion, audioJitterBufferIsTheWaitForTheDeviceAgainstTheArrivalSpread)
{
    using namespace std::chrono_literals;
    RtpArrivalClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < 6; ++i) { // each packet held 1 ms
        clock.record(2, 960 * i, t0 + i * 20ms);
        clock.recordRelease(2, 960 * i, t0 + i * 20ms + 1ms);
    }
    StatsReport report;
    RtcStats inbound;
    inbound.id = "audio";
    inbound.type = "inbound-rtp";
    inbound.values["ssrc"] = 2.0;
    inbound.values["kind"] = std::string("audio");
    report["audio"] = inbound;

    JitterBufferTargetTotals targets;
    AudioJitterBufferInputs audio{PlayoutWait{4800, 4800 * 0.030}, {{2, 0.012}}};
    addJitterBufferFigures(report, clock.jitterBufferTotals(), 300, targets, audio);
    const RtcStats &figures = report.at("audio");
    const double emitted = *figures.number("jitterBufferEmittedCount");
    EXPECT_DOUBLE_EQ(emitted, 4800) << "per sample the device took";
    EXPECT_NEAR(*figures.number("jitterBufferDelay") / emitted, 0.031, 1e-9) << "1 ms held + 30 ms waiting";
    EXPECT_NEAR(*figures.number("jitterBufferTargetDelay") / emitted, 0.012, 1e-9) << "the spread, not the 300 ms wait";

    // Before the spread is known, and without a playout buffer: the RTP jitter buffer's own hold.
    report["audio"] = inbound;
    JitterBufferTargetTotals fresh;
    addJitterBufferFigures(report, clock.jitterBufferTotals(), 300, fresh);
    EXPECT_DOUBLE_EQ(*report.at("audio").number("jitterBufferEmittedCount"), 5 * 960);
    EXPECT_NEAR(*report.at("audio").number("jitterBufferDelay") / (5 * 960), 0.001, 1e-9);
    EXPECT_DOUBLE_EQ(*report.at("audio").number("jitterBufferTargetDelay"), 0);
}

TEST(GstStatsConversion, jitterIsOursAndABurstAheadOfItsTimestampsStaysSmall)
{
    using namespace std::chrono_literals;
    RtpArrivalClock clock;
    clock.setClockRate(7, 90000);
    auto at = std::chrono::steady_clock::now();
    // A backlog of ten frames flushed at once (each 3000 ticks apart, 0.1 ms apart on arrival),
    // then frames at their own pace: no wrap, and the estimate stays at the scale of the burst.
    std::uint32_t timestamp = 1000;
    for (int i = 0; i < 10; ++i, timestamp += 3000, at += 100us)
        clock.record(7, timestamp, at);
    for (int i = 0; i < 200; ++i, timestamp += 3000, at += std::chrono::microseconds(33333))
        clock.record(7, timestamp, at);
    const auto jitter = clock.interarrivalJitter();
    ASSERT_EQ(jitter.count(7), 1u);
    EXPECT_LT(jitter.at(7), 0.001);
    EXPECT_GE(jitter.at(7), 0.0);
    // Before its clock rate is known a stream has no figure of ours.
    clock.record(8, 1, at);
    EXPECT_EQ(clock.interarrivalJitter().count(8), 0u);

    StatsReport report;
    RtcStats inbound;
    inbound.id = "in";
    inbound.type = "inbound-rtp";
    inbound.values["ssrc"] = 7.0;
    inbound.values["jitter"] = 2982.0; // webrtcbin's wrapped figure
    report["in"] = inbound;
    replaceJitter(report, jitter);
    EXPECT_DOUBLE_EQ(*report.at("in").number("jitter"), jitter.at(7));
}
