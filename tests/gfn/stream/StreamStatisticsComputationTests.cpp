/*
 * Checks how cumulative stream counters become the figures of a statistics readout. The two
 * snapshot builders make counters that grow linearly with time, so the difference between two
 * moments gives round numbers that can be worked out by hand. The video and audio tests pass a
 * current snapshot, a previous one and a stats object that is updated in place, which lets a test
 * seed old values and see whether they are kept or cleared. The remaining tests cover input queue
 * timings, filling gaps in a stats report from local counters, and the fixed-size sample history.
 */
#include "VeltranaPhone/gfn/stream/StreamStatisticsComputation.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsInputTelemetry.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsLocalCounters.h"
#include "VeltranaPhone/gfn/stream/StreamStatisticsSampleHistory.h"

#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrana {
namespace {

// Counters scale with the given time while momentary readings such as jitter and frame size stay
// constant. Two calls therefore stand for one steady stream seen at two moments, and the interval
// between them has known rates.
VideoStatsSnapshot videoAt(double seconds)
{
    VideoStatsSnapshot s;
    s.timestampUs = seconds * 1e6;
    s.bytesReceived = seconds * 1'250'000; // 10 Mbit/s
    // With 990 packets received and 10 lost each second, 1000 were expected, so the loss over an
    // interval is 1 percent.
    s.packetsReceived = seconds * 990;
    s.packetsLost = seconds * 10;
    s.framesDecoded = seconds * 60;
    s.framesPerSecond = 60;
    // The fraction tells truncation from rounding: the tests expect 1920, not 1921.
    s.frameWidth = 1920.7;
    s.frameHeight = 1080;
    s.jitterSeconds = 0.002;
    // Delay totals are frames times seconds per frame, at 60 frames a second. Dividing a
    // difference in the total by the difference in emitted frames gives back 30 ms here, whatever
    // the interval.
    s.jitterBufferDelaySeconds = seconds * 60 * 0.030;
    s.jitterBufferTargetDelaySeconds = seconds * 60 * 0.020;
    s.jitterBufferMinimumDelaySeconds = seconds * 60 * 0.010;
    s.jitterBufferEmittedCount = seconds * 60;
    s.totalDecodeTimeSeconds = seconds * 60 * 0.004;
    s.totalProcessingDelaySeconds = seconds * 60 * 0.008;
    s.nackCount = seconds * 3;
    s.totalFreezeDurationSeconds = seconds * 0.1;
    s.codec = "H.265";
    s.decoderImplementation = "libavcodec";
    return s;
}

TEST(StreamStatisticsComputation, firstVideoSampleSetsReadingsButNoIntervalFigures)
{
    StreamStats stats;
    // Without a previous snapshot there is nothing to subtract, so counters that already stand
    // above zero must still leave the interval figures at 0.
    applyVideoSample(stats, videoAt(1), std::nullopt);
    EXPECT_EQ(stats.resolutionWidth, 1920);
    EXPECT_EQ(stats.resolutionHeight, 1080);
    EXPECT_EQ(stats.fps, 60);
    EXPECT_DOUBLE_EQ(stats.jitterMs, 2);
    EXPECT_EQ(stats.codec, "H.265");
    EXPECT_EQ(stats.decoderImplementation, "libavcodec");
    EXPECT_EQ(stats.bitrateKbps, 0);
    EXPECT_EQ(stats.packetLossPercent, 0);
    EXPECT_EQ(stats.jitterBufferDelayMs, 0);
    EXPECT_EQ(stats.nackCount, 0);
}

TEST(StreamStatisticsComputation, intervalFiguresAreDifferencesPerUnit)
{
    StreamStats stats;
    // The interval is two seconds: 2,500,000 bytes are 20,000 kbit, or 10,000 kbit/s, and 20 lost
    // out of 2000 packets are 1 percent.
    applyVideoSample(stats, videoAt(3), videoAt(1));
    EXPECT_EQ(stats.bitrateKbps, 10'000);
    EXPECT_DOUBLE_EQ(stats.packetLossPercent, 1.0);
    EXPECT_NEAR(stats.jitterBufferDelayMs, 30, 1e-9);
    EXPECT_NEAR(stats.jitterBufferTargetDelayMs, 20, 1e-9);
    EXPECT_NEAR(stats.jitterBufferMinimumDelayMs, 10, 1e-9);
    EXPECT_NEAR(stats.decodeTimeMs, 4, 1e-9);
    EXPECT_NEAR(stats.processingDelayMs, 8, 1e-9);
    // NACKs and freeze time are totals for the interval, not rates: 3 a second over two seconds
    // give 6, and 0.1 s a second gives 200 ms.
    EXPECT_EQ(stats.nackCount, 6);
    EXPECT_NEAR(stats.freezeDurationMs, 200, 1e-9);
}

TEST(StreamStatisticsComputation, stalledOrFallingCountersNeverGoNegative)
{
    StreamStats stats;
    // Non-zero starting values show which figures an empty interval keeps and which it sets to 0.
    stats.bitrateKbps = 777;
    stats.packetLossPercent = 4;
    stats.decodeTimeMs = 9;
    stats.jitterBufferDelayMs = 9;
    VideoStatsSnapshot same = videoAt(2);
    applyVideoSample(stats, same, same);
    EXPECT_EQ(stats.bitrateKbps, 777) << "a timestamp that does not advance keeps the bitrate";
    EXPECT_EQ(stats.packetLossPercent, 4) << "no packets either way keeps the loss";
    EXPECT_EQ(stats.jitterBufferDelayMs, 0) << "no emitted frames";
    EXPECT_EQ(stats.decodeTimeMs, 0) << "no decoded frames";

    // The counters restart lower (a new receiver): every interval figure reads 0.
    StreamStats fallen;
    VideoStatsSnapshot restarted = videoAt(1);
    // Only the clock moves on, from 4 s to 5 s, while the counters fall back to their values at 1
    // s. The bitrate thus has a valid interval and must turn the negative byte difference into 0.
    restarted.timestampUs = videoAt(5).timestampUs;
    applyVideoSample(fallen, restarted, videoAt(4));
    EXPECT_EQ(fallen.bitrateKbps, 0);
    EXPECT_EQ(fallen.packetLossPercent, 0);
    EXPECT_EQ(fallen.nackCount, 0);
    EXPECT_EQ(fallen.freezeDurationMs, 0);
    EXPECT_EQ(fallen.jitterBufferDelayMs, 0);
}

// The figures are whatever the stack's report says: one that no 64 bits hold, or none at all
// (NaN), becomes the nearest whole number there is, never the undefined conversion's (x86-64
// gave -2^63 for each).
TEST(StreamStatisticsComputation, figuresPastWhatACountHoldsAreHeldAtItsEnds)
{
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        double reading;
        std::int64_t whole;
    };
    // In turn: a finite value too large for 64 bits, infinity, not-a-number, and a value too far
    // below zero.
    const Case cases[] = {{1e300, most}, {HUGE_VAL, most}, {std::nan(""), 0}, {-1e300, std::numeric_limits<std::int64_t>::min()}};
    for (const Case &c : cases) {
        // The same reading goes through three paths: the width is converted directly, the NACKs as
        // a difference, and the bytes as a difference scaled to a rate. The previous snapshot
        // stays ordinary.
        VideoStatsSnapshot later = videoAt(3);
        later.frameWidth = c.reading;
        later.nackCount = c.reading;
        later.bytesReceived = c.reading;
        StreamStats stats;
        applyVideoSample(stats, later, videoAt(1));
        EXPECT_EQ(stats.resolutionWidth, c.whole) << c.reading;
        // The lower end is reached only by the width; a difference that comes out negative is held
        // at 0 instead.
        EXPECT_EQ(stats.nackCount, c.whole > 0 ? c.whole : 0) << c.reading; // a count only grows
        EXPECT_EQ(stats.bitrateKbps, c.whole > 0 ? c.whole : 0) << c.reading;
    }
}

// Sample counts assume 48,000 samples a second, so 48 samples are 1 ms. The 480 concealed samples
// a second come out as 10 ms per second, the 96 inserted as 2 and the 48 removed as 1.
AudioSyncStatsSnapshot audioAt(double seconds)
{
    AudioSyncStatsSnapshot s;
    s.timestampUs = seconds * 1e6;
    s.packetsLost = seconds * 2;
    s.jitterSeconds = 0.003;
    s.jitterBufferEmittedCount = seconds * 48000;
    s.jitterBufferDelaySeconds = seconds * 48000 * 0.060;
    s.jitterBufferTargetDelaySeconds = seconds * 48000 * 0.040;
    s.jitterBufferMinimumDelaySeconds = seconds * 48000 * 0.020;
    s.concealedSamples = seconds * 480;
    s.insertedSamplesForDeceleration = seconds * 96;
    s.removedSamplesForAcceleration = seconds * 48;
    s.totalPlayoutDelaySeconds = seconds * 48000 * 0.015;
    s.playoutSamplesCount = seconds * 48000;
    return s;
}

TEST(StreamStatisticsComputation, audioIntervalWithDeviceFactsAndOffset)
{
    AudioStats stats;
    stats.codecName = "opus";
    auto current = audioAt(2);
    current.audioPlayoutTimestampMs = 1000;
    // The offset is video time minus audio time, 1035 - 1000 = +35 ms.
    current.videoPlayoutTimestampMs = 1035;
    // The output latency is given in seconds and reported as 12 ms, while the input latency is
    // already in milliseconds. The two empty values are the channel count and the sample rate.
    const AudioOutputFacts facts{0.012, 4.5, std::nullopt, std::nullopt, "Speakers, HDMI"};
    const auto figures = applyAudioSample(stats, current, audioAt(1), facts);
    EXPECT_NEAR(stats.jitterBufferCurrentMs, 60, 1e-9);
    EXPECT_NEAR(stats.jitterBufferTargetMs, 40, 1e-9);
    EXPECT_NEAR(figures.jitterBufferMinimumMs, 20, 1e-9);
    EXPECT_NEAR(stats.devicePlayoutMs, 15, 1e-9);
    EXPECT_DOUBLE_EQ(stats.concealedMsPerSecond, 10);
    EXPECT_DOUBLE_EQ(stats.stretchedMsPerSecond, 2);
    EXPECT_DOUBLE_EQ(stats.acceleratedMsPerSecond, 1);
    EXPECT_EQ(stats.avOffsetMs, std::optional<double>(35));
    EXPECT_EQ(stats.packetsLost, 2);
    EXPECT_DOUBLE_EQ(stats.outputLatencyMs, 12);
    EXPECT_EQ(stats.inputLatencyMs, std::optional<double>(4.5));
    EXPECT_EQ(stats.outputChannels, 2) << "no playout format";
    EXPECT_EQ(stats.outputSampleRateHz, 48000);
    EXPECT_EQ(stats.outputRouteName, "Speakers, HDMI");
    EXPECT_EQ(stats.codecName, "opus") << "the offer's figure stays";
    // The line prints whole milliseconds except for jitter, which keeps one decimal.
    EXPECT_EQ(audioSyncLogLine(stats, figures),
              "neteq 60ms (target 40, min 20) | device 15ms out 12ms | stretch +2/-1ms conceal 10ms | jitter 3.0ms "
              "lost 2 | av-offset +35ms");
}

TEST(StreamStatisticsComputation, audioWithoutPlayoutMappingOrPlayoutObject)
{
    AudioStats stats;
    // An offset left from an earlier sample must be cleared, not shown as current, once one side
    // has no playout time.
    stats.avOffsetMs = 12;
    auto previous = audioAt(1);
    auto current = audioAt(2);
    current.audioPlayoutTimestampMs = 1000; // the video side has no mapping
    // Equal totals mean no samples played in the interval, so the device delay must read 0 instead
    // of the result of dividing zero by zero.
    previous.totalPlayoutDelaySeconds = current.totalPlayoutDelaySeconds = 0;
    previous.playoutSamplesCount = current.playoutSamplesCount = 0;
    const AudioOutputFacts facts{0, std::nullopt, 6, 44100, {}};
    const auto figures = applyAudioSample(stats, current, previous, facts);
    EXPECT_FALSE(stats.avOffsetMs);
    EXPECT_FALSE(stats.inputLatencyMs);
    EXPECT_EQ(stats.devicePlayoutMs, 0);
    EXPECT_EQ(stats.outputChannels, 6);
    EXPECT_EQ(stats.outputSampleRateHz, 44100);
    EXPECT_TRUE(audioSyncLogLine(stats, figures).endsWith("av-offset n/a (no RTCP SR mapping)"));
}

TEST(StreamStatisticsComputation, inputReadoutPercentilesAndAge)
{
    struct Case
    {
        std::vector<std::uint64_t> waitsNs;
        std::uint64_t p50, p95;
    };
    // The waits are unsorted on purpose. Of four sorted values the percentiles pick the second and
    // the fourth, so p50 is 2,000,000 and not the 2,500,000 that interpolation would give.
    const Case cases[] = {
        {{4'000'000, 1'000'000, 3'000'000, 2'000'000}, 2'000'000, 4'000'000},
        {{}, 0, 0},
        {{7}, 7, 7},
    };
    for (const auto &c : cases) {
        const auto snapshot = summarizeInputTelemetry({.queueWaitsNs = c.waitsNs}, 1000);
        EXPECT_EQ(snapshot.queueP50Ns, c.p50);
        EXPECT_EQ(snapshot.queueP95Ns, c.p95);
    }
    EXPECT_EQ(summarizeInputTelemetry({.newestGamepadGeneratedAtNs = 0}, 5'000'000).newestGamepadAgeNs, 0u)
        << "no pad snapshot ever sent";
    EXPECT_EQ(summarizeInputTelemetry({.newestGamepadGeneratedAtNs = 1'000'000}, 5'000'000).newestGamepadAgeNs, 4'000'000u);
    // The times are unsigned, so a plain 5,000,000 - 9,000,000 would wrap round to an enormous
    // number.
    EXPECT_EQ(summarizeInputTelemetry({.newestGamepadGeneratedAtNs = 9'000'000}, 5'000'000).newestGamepadAgeNs, 0u)
        << "a stamp after our reading is not a huge age";

    StreamStats stats;
    // The last four numbers are nanoseconds and come out in milliseconds, for example 9,500,000 as
    // 9.5.
    applyInputSnapshot(stats, {1, 2, 3, 4, 5, 600, 2'000'000, 4'000'000, 9'500'000, 16'000'000, "open"});
    EXPECT_EQ(stats.inputGenerated, 1u);
    EXPECT_EQ(stats.inputBufferedBytes, 600u);
    EXPECT_DOUBLE_EQ(stats.inputQueueP50Ms, 2);
    EXPECT_DOUBLE_EQ(stats.inputQueueP95Ms, 4);
    EXPECT_DOUBLE_EQ(stats.inputQueueMaxMs, 9.5);
    EXPECT_DOUBLE_EQ(stats.newestGamepadAgeMs, 16);
    EXPECT_EQ(stats.inputChannelState, "open");
}

TEST(StreamStatisticsComputation, localCountersFillOnlyWhatTheLayerLeftOut)
{
    rtc::StatsReport report;
    report["IV"] = {"IV", "inbound-rtp", 1, {{"kind", std::string("video")}, {"frameWidth", 1280.0}}};
    report["IA"] = {"IA", "inbound-rtp", 2, {{"kind", std::string("audio")}}};
    LocalMediaCounters counters;
    // The width differs from the 1280 already in the report, so the test can tell which of the two
    // survives.
    counters.video = LocalVideoCounters{.framesDecoded = 120, .framesPerSecond = 59.9, .frameWidth = 1920,
                                        .frameHeight = 1080, .decoderImplementation = "libdav1d",
                                        .powerEfficientDecoder = false};
    counters.audio = LocalAudioCounters{.concealedSamples = 96, .totalPlayoutDelaySeconds = 0.4, .playoutSamplesCount = 9600};
    supplementStatsReport(report, counters);
    EXPECT_EQ(std::get<double>(report["IV"].values["frameWidth"]), 1280) << "the layer's figure wins";
    EXPECT_EQ(std::get<double>(report["IV"].values["framesPerSecond"]), 59.9);
    EXPECT_EQ(std::get<std::string>(report["IV"].values["decoderImplementation"]), "libdav1d");
    // The flag is stored as a number, so false reads back as 0.0.
    EXPECT_EQ(std::get<double>(report["IV"].values["powerEfficientDecoder"]), 0.0);
    EXPECT_EQ(std::get<double>(report["IA"].values["concealedSamples"]), 96);
    int playouts = 0;
    // Entries are counted by type, so the test does not depend on the id given to the added
    // playout entry.
    for (const auto &[id, stats] : report)
        playouts += stats.type == "media-playout";
    EXPECT_EQ(playouts, 1);

    rtc::StatsReport connectionOnly;
    connectionOnly["P"] = {"P", "candidate-pair", 0, {}};
    supplementStatsReport(connectionOnly, counters);
    EXPECT_EQ(connectionOnly.size(), 1u) << "no stream is invented";
}

TEST(StreamStatisticsComputation, boundedHistoryOverwritesTheOldestAndReadsOldestFirst)
{
    BoundedSampleHistory<double> history(3);
    EXPECT_TRUE(history.ordered().isEmpty());
    for (double v : {1.0, 2.0})
        history.append(v);
    EXPECT_EQ(history.ordered(), (QList<double>{1, 2}));
    // The 3 fills the last free place, then 4 and 5 replace 1 and 2, so reading has to start in
    // the middle of the storage.
    for (double v : {3.0, 4.0, 5.0})
        history.append(v);
    EXPECT_EQ(history.ordered(), (QList<double>{3, 4, 5}));
    history.clear();
    EXPECT_EQ(history.capacity(), 3u);
    // Clearing after a wrap must leave no old values behind: the next sample is the only one read.
    history.append(6);
    EXPECT_EQ(history.ordered(), (QList<double>{6}));
}

} // namespace
} // namespace veltrana
