/*
 * Builds statistics reports in memory and checks what three parsers make of them: inbound video
 * figures, audio playout figures and the selected candidate pair. A report maps ids to objects,
 * and objects point to each other by id text such as codecId or localCandidateId, so many cases
 * vary which objects exist and how they are linked. When the needed stream or a succeeded pair is
 * absent the parser returns nothing; a missing or mistyped figure inside one falls back to a
 * default.
 */
#include "VeltranaPhone/gfn/stream/StatsReportParsing.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using rtc::RtcStats;
using rtc::StatsReport;

// Each object is stored under its own id, so the ids in one list must differ: a later object
// replaces an earlier one with the same id.
StatsReport reportOf(std::initializer_list<RtcStats> objects)
{
    StatsReport report;
    for (const auto &object : objects)
        report[object.id] = object;
    return report;
}

// emplace does not overwrite, so a kind passed in by the caller would win over "video". The
// timestamp 5'000'000 comes back unscaled as 5e6 in the test of all figures.
RtcStats inboundVideo(std::map<std::string, rtc::StatsValue> values)
{
    values.emplace("kind", std::string("video"));
    return {"IT01V", "inbound-rtp", 5'000'000, std::move(values)};
}

TEST(StatsReportParsing, codecNamesFollowTheMimeTypeTable)
{
    struct Case
    {
        const char *mimeType;
        QString expected;
    };
    // Known names match in either case and also without the video/ prefix. A subtype outside the
    // table keeps its own spelling, so video/Vp9 gives Vp9 and not VP9.
    const Case cases[] = {
        {"video/H264", "H.264"}, {"video/h264", "H.264"}, {"video/hevc", "H.265"}, {"video/H265", "H.265"},
        {"video/AV1", "AV1"},    {"video/av01", "AV1"},   {"video/Vp9", "Vp9"},    {"H264", "H.264"},
        {"", ""},
    };
    for (const auto &c : cases) {
        const auto report = reportOf({{"C1", "codec", 0, {{"mimeType", std::string(c.mimeType)}}},
                                      inboundVideo({{"codecId", std::string("C1")}})});
        const auto sample = parseInboundVideoStats(report);
        ASSERT_TRUE(sample) << c.mimeType;
        EXPECT_EQ(sample->codec, c.expected) << c.mimeType;
    }
}

TEST(StatsReportParsing, unmatchedOrNamelessCodecReportsTheIdentifier)
{
    // A codec object without a mime-type text records nothing, so its identifier stands in.
    const auto report = reportOf({{"C1", "codec", 0, {{"mimeType", 5.0}}},
                                  {"C2", "codec", 0, {{"mimeType", std::string("video/H264")}}},
                                  inboundVideo({{"codecId", std::string("C1")}})});
    // C2 holds a usable mime type but is not the codec the stream names. A parser that took just
    // any codec object would report H.264 here.
    EXPECT_EQ(parseInboundVideoStats(report)->codec, "C1");
    const auto missing = reportOf({inboundVideo({{"codecId", std::string("C9")}})});
    EXPECT_EQ(parseInboundVideoStats(missing)->codec, "C9");
    EXPECT_EQ(parseInboundVideoStats(reportOf({inboundVideo({})}))->codec, "");
}

TEST(StatsReportParsing, inboundVideoTakesEveryFigureUnconverted)
{
    const auto report = reportOf({inboundVideo({
        {"bytesReceived", 1e6},          {"packetsReceived", 900.0},       {"packetsLost", 3.0},
        {"framesDecoded", 60.0},         {"framesDropped", 1.0},           {"framesPerSecond", 59.5},
        {"frameWidth", 1920.0},          {"frameHeight", 1080.0},          {"jitter", 0.004},
        {"jitterBufferDelay", 1.5},      {"jitterBufferTargetDelay", 1.2}, {"jitterBufferMinimumDelay", 0.9},
        {"jitterBufferEmittedCount", 58.0}, {"totalDecodeTime", 0.3},      {"totalProcessingDelay", 0.6},
        {"freezeCount", 2.0},            {"totalFreezesDuration", 0.25},   {"nackCount", 4.0},
        {"pliCount", 5.0},               {"firCount", 6.0},                {"retransmittedPacketsReceived", 7.0},
        {"decoderImplementation", std::string("libavcodec")},            {"powerEfficientDecoder", 1.0},
    })});
    const auto sample = parseInboundVideoStats(report);
    ASSERT_TRUE(sample);
    // The initializer is positional, so its order must follow the fields of the snapshot. The
    // numeric figures all differ, so two swapped fields would make the comparison fail. The codec
    // is empty because the stream has no codecId, and the number 1.0 for powerEfficientDecoder
    // becomes true.
    VideoStatsSnapshot expected{5e6, 1e6, 900, 3, 60, 1, 59.5, 1920, 1080, 0.004, 1.5, 1.2, 0.9, 58, 0.3, 0.6,
                                2, 0.25, 4, 5, 6, 7, "", "libavcodec", true};
    EXPECT_EQ(*sample, expected);
}

TEST(StatsReportParsing, mistypedOrMissingValuesReadAsDefaults)
{
    const auto report = reportOf({inboundVideo({{"framesPerSecond", std::string("60")},
                                                {"decoderImplementation", 3.0},
                                                {"powerEfficientDecoder", std::string("yes")}})});
    const auto sample = parseInboundVideoStats(report);
    ASSERT_TRUE(sample);
    // Text is not converted to a number: "60" reads as 0, not as 60.
    EXPECT_EQ(sample->framesPerSecond, 0);
    EXPECT_EQ(sample->decoderImplementation, "");
    // Unknown and false must stay apart: a mistyped value leaves the optional empty, while a
    // reported 0.0 gives false.
    EXPECT_FALSE(sample->powerEfficientDecoder.has_value());
    EXPECT_EQ(parseInboundVideoStats(reportOf({inboundVideo({{"powerEfficientDecoder", 0.0}})}))->powerEfficientDecoder,
              std::optional<bool>(false));
}

TEST(StatsReportParsing, reportsWithoutTheirInboundStreamGiveNothing)
{
    // IV is an inbound stream, but its kind is a number, so it must not pass for video.
    const auto audioOnly = reportOf({{"IA", "inbound-rtp", 0, {{"kind", std::string("audio")}}},
                                     {"IV", "inbound-rtp", 0, {{"kind", 1.0}}}});
    EXPECT_FALSE(parseInboundVideoStats(audioOnly));
    const auto videoOnly = reportOf({inboundVideo({})});
    EXPECT_FALSE(parseAudioSyncStats(videoOnly));
    EXPECT_FALSE(parseInboundVideoStats({}));
    EXPECT_FALSE(parseSelectedCandidatePair({}));
}

// The connection report around one pair: local candidate L, remote candidate R.
StatsReport pairReport(const char *localProtocol, const char *localType, const char *remoteProtocol,
                       const char *remoteType, bool withLocal = true)
{
    // The pair names L even when withLocal is false, so the parser then meets an id without an
    // object and has to work from R alone.
    StatsReport report = reportOf({
        {"P1", "candidate-pair", 0,
         {{"state", std::string("succeeded")}, {"localCandidateId", std::string("L")},
          {"remoteCandidateId", std::string("R")}, {"currentRoundTripTime", 0.012}, {"availableIncomingBitrate", 25'999'999.0}}},
        {"R", "remote-candidate", 0, {{"protocol", std::string(remoteProtocol)}, {"candidateType", std::string(remoteType)}}},
    });
    if (withLocal)
        report["L"] = {"L", "local-candidate", 0, {{"protocol", std::string(localProtocol)}, {"candidateType", std::string(localType)}}};
    return report;
}

TEST(StatsReportParsing, networkPathFollowsProtocolAndRelay)
{
    struct Case
    {
        const char *name;
        StatsReport report;
        QString path;
    };
    // The local protocol decides if it has text; otherwise the remote one is used, so an empty
    // local protocol with remote tcp gives tcp_tls_fallback. With tcp or tls the path is the
    // fallback even for a local relay. With udp, a relay on either side gives turn_udp_relay. UDP
    // and RELAY show that case is ignored.
    const Case cases[] = {
        {"host udp", pairReport("udp", "host", "udp", "host"), "direct_udp"},
        {"local relay udp", pairReport("UDP", "relay", "udp", "host"), "turn_udp_relay"},
        {"local relay tcp", pairReport("tcp", "relay", "udp", "host"), "tcp_tls_fallback"},
        {"local relay tls", pairReport("tls", "relay", "udp", "host"), "tcp_tls_fallback"},
        {"remote relay", pairReport("udp", "srflx", "udp", "RELAY"), "turn_udp_relay"},
        {"no local, remote udp", pairReport("", "", "udp", "host", false), "direct_udp"},
        {"no local, remote relay", pairReport("", "", "udp", "relay", false), "turn_udp_relay"},
        {"empty local protocol", pairReport("", "host", "tcp", "host"), "tcp_tls_fallback"},
        {"unknown protocol", pairReport("sctp", "host", "sctp", "host"), "unknown"},
    };
    for (const auto &c : cases) {
        const auto pair = parseSelectedCandidatePair(c.report);
        ASSERT_TRUE(pair) << c.name;
        EXPECT_EQ(pair->networkPath, c.path) << c.name;
        EXPECT_DOUBLE_EQ(pair->roundTripTimeMs, 12.0) << c.name;
        // 25'999'999 divided by 1000 is 25'999.999; the fraction is cut off, not rounded up to
        // 26'000.
        EXPECT_EQ(pair->availableIncomingBitrateKbps, 25'999) << c.name;
    }
}

// Without an argument, nominated is left out of the object and not stored as 0.0, so absent and
// false nominations can both be tried.
RtcStats succeededPair(std::string id, double rttSeconds, std::optional<double> nominated = {})
{
    RtcStats pair{id, "candidate-pair", 0, {{"state", std::string("succeeded")}, {"currentRoundTripTime", rttSeconds}}};
    if (nominated)
        pair.values["nominated"] = *nominated;
    return pair;
}

TEST(StatsReportParsing, pairChoicePrefersTransportThenNominatedThenFirst)
{
    struct Case
    {
        const char *name;
        StatsReport report;
        double rttMs;
    };
    RtcStats failedNamed{"P0", "candidate-pair", 0, {{"state", std::string("failed")}, {"currentRoundTripTime", 0.5}}};
    RtcStats transportNamesP3{"T", "transport", 0, {{"selectedCandidatePairId", std::string("P3")}}};
    RtcStats transportNamesP0{"T", "transport", 0, {{"selectedCandidatePairId", std::string("P0")}}};
    // Each pair has its own round-trip time, so the result tells which pair was chosen: 1 ms is
    // P1, 2 ms is P2, 3 ms is P3, and the failed P0 would show as 500 ms. The transport's pair
    // beats the nominated P2, but a transport that names P0 is passed over and P2 wins again. A
    // pair without a time still counts and reads as 0.
    const Case cases[] = {
        {"nominated without transport", reportOf({succeededPair("P1", 0.001), succeededPair("P2", 0.002, 1.0)}), 2},
        {"first when none nominated", reportOf({succeededPair("P1", 0.001, 0.0), succeededPair("P2", 0.002)}), 1},
        {"transport's choice", reportOf({transportNamesP3, succeededPair("P2", 0.002, 1.0), succeededPair("P3", 0.003)}), 3},
        {"transport names a failed pair",
         reportOf({transportNamesP0, failedNamed, succeededPair("P1", 0.001), succeededPair("P2", 0.002, 1.0)}), 2},
        {"missing round-trip time", reportOf({{"P1", "candidate-pair", 0, {{"state", std::string("succeeded")}}}}), 0},
    };
    for (const auto &c : cases) {
        const auto pair = parseSelectedCandidatePair(c.report);
        ASSERT_TRUE(pair) << c.name;
        EXPECT_DOUBLE_EQ(pair->roundTripTimeMs, c.rttMs) << c.name;
    }
    // Being named by the transport is not enough: the only pair has failed, so there is no
    // selection.
    EXPECT_FALSE(parseSelectedCandidatePair(reportOf({failedNamed, transportNamesP0})));
}

TEST(StatsReportParsing, audioSampleCarriesPlayoutFiguresAndBothTimestamps)
{
    const auto report = reportOf({
        {"IA", "inbound-rtp", 7'000'000,
         {{"kind", std::string("audio")}, {"packetsReceived", 500.0}, {"packetsLost", 2.0}, {"jitter", 0.003},
          {"jitterBufferDelay", 4.0}, {"jitterBufferTargetDelay", 3.0}, {"jitterBufferMinimumDelay", 2.0},
          {"jitterBufferEmittedCount", 48000.0}, {"concealedSamples", 480.0},
          {"insertedSamplesForDeceleration", 96.0}, {"removedSamplesForAcceleration", 48.0},
          {"estimatedPlayoutTimestamp", 1000.0}}},
        {"MP", "media-playout", 0, {{"totalPlayoutDelay", 0.5}, {"totalSamplesCount", 96000.0}}},
        {"IV", "inbound-rtp", 0, {{"kind", std::string("video")}, {"estimatedPlayoutTimestamp", 1040.0}}},
    });
    const auto sample = parseAudioSyncStats(report);
    ASSERT_TRUE(sample);
    // The leading 7e6 is the audio object's timestamp, and 0.5 and 96000 come from the
    // media-playout object. The last two values are the playout timestamps of the audio and the
    // video stream, kept side by side as 1000 and 1040 and not reduced to their difference of 40.
    AudioSyncStatsSnapshot expected{7e6, 500, 2, 0.003, 4, 3, 2, 48000, 480, 96, 48, 0.5, 96000, 1000.0, 1040.0};
    EXPECT_EQ(*sample, expected);
}

TEST(StatsReportParsing, audioWithoutPlayoutObjectOrTimestampsStillGivesASample)
{
    const auto report = reportOf({
        {"IA", "inbound-rtp", 0, {{"kind", std::string("audio")}, {"estimatedPlayoutTimestamp", std::string("x")}}},
        {"IV", "inbound-rtp", 0, {{"kind", std::string("video")}}},
    });
    const auto sample = parseAudioSyncStats(report);
    ASSERT_TRUE(sample);
    // Without a media-playout object both totals read as 0, and the sample is still returned.
    EXPECT_EQ(sample->totalPlayoutDelaySeconds, 0);
    EXPECT_EQ(sample->playoutSamplesCount, 0);
    // The audio timestamp is text and the video one is absent. Both must be empty and not 0, which
    // would look like a real playout time.
    EXPECT_FALSE(sample->audioPlayoutTimestampMs);
    EXPECT_FALSE(sample->videoPlayoutTimestampMs);
}

} // namespace
} // namespace veltrana
