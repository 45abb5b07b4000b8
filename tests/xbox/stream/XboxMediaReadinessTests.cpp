/*
 * Tests how the progress of a stream's media is judged from WebRTC statistics. One half feeds
 * counter values straight to the monitor, which compares them with the last usable ones, counts
 * stalls for video and audio apart, and calls the media active while both sides keep moving. The
 * other half checks where such a counter comes from: it is picked out of a statistics report, and
 * an asynchronous sample puts a one-second limit on that and turns a failure into an absent value.
 * The monitor takes an absent value as a stall, which is where the two halves meet.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudMediaProgressSampling.h"
#include "VeltranaPhone/xbox/stream/XboxCloudMediaReadinessMonitor.h"

#include "VeltranaPhone/core/VirtualClock.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

// A side with no receiver ignores its samples, so both are marked as present before counters are
// fed in.
XboxCloudMediaReadinessMonitor withBothReceivers()
{
    XboxCloudMediaReadinessMonitor monitor;
    monitor.resetVideo(true);
    monitor.resetAudio(true);
    return monitor;
}

// Fixes the type to inbound-rtp, whose counters the lookup is expected to read; an entry of
// another type has to be filled in by hand.
rtc::RtcStats inbound(std::string id, std::map<std::string, rtc::StatsValue> values)
{
    rtc::RtcStats stats;
    stats.id = id;
    stats.type = "inbound-rtp";
    stats.values = std::move(values);
    return stats;
}

// Each entry's id doubles as its key, so the tests give the entries of one report different ids.
rtc::StatsReport reportOf(std::vector<rtc::RtcStats> entries)
{
    rtc::StatsReport report;
    for (auto &entry : entries)
        report.emplace(entry.id, std::move(entry));
    return report;
}

} // namespace

TEST(XboxMediaReadinessMonitor, VideoCounterSequences)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *name;
        std::vector<std::optional<double>> video;
        // Stays true once a counter has moved, even after many stalls; it is the active flag that
        // falls back.
        bool progress;
        qint64 stalls;
        bool active;
    };
    // The limit is five stalls: after 5 and 6, four more sixes give a count of 4 and the media are
    // still active, while a fifth gives 5 and they are not. The count stays at 5 even in the row
    // of nine ones, which repeats eight times. Progress means a usable value that differs from the
    // last one, so 10 then 3 counts, but a zero at the start does not.
    const std::vector<Case> cases{
        {"a counter stuck at zero never counts", {0, 0, 0}, false, 3, false},
        {"zero then five", {0, 5}, true, 0, true},
        {"first zero leaves one stall", {0}, false, 1, false},
        {"four repeats after progress still active", {5, 6, 6, 6, 6, 6}, true, 4, true},
        {"five repeats after progress stall it", {5, 6, 6, 6, 6, 6, 6}, true, 5, false},
        {"a changed sample revives it", {5, 6, 6, 6, 6, 6, 6, 7}, true, 0, true},
        {"stall count saturates", {1, 1, 1, 1, 1, 1, 1, 1, 1}, true, 5, false},
        {"a counter that goes down is progress", {10, 3}, true, 0, true},
        {"absent before any sample only stalls", {std::nullopt}, false, 1, false},
        {"not finite counts as absent", {4, nan, std::numeric_limits<double>::infinity()}, true, 2, true},
        {"absent keeps the last sample", {4, std::nullopt, 4}, true, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto monitor = withBothReceivers();
        // Audio gets a new value on each call, 1, 2, 3 and so on, so it never stalls and
        // isMediaActive() depends on the video row alone. It is raised before use so that it does
        // not start at zero.
        double audio = 0;
        for (const auto &sample : c.video)
            monitor.record(sample, ++audio);
        EXPECT_EQ(monitor.hasVideoProgress, c.progress);
        EXPECT_EQ(monitor.videoStallSamples, c.stalls);
        EXPECT_EQ(monitor.isMediaActive(), c.active);
    }
}

TEST(XboxMediaReadinessMonitor, NeedsBothReceiversAndResetsOneSideOnly)
{
    XboxCloudMediaReadinessMonitor monitor;
    monitor.resetVideo(true);
    for (double sample = 1; sample <= 3; ++sample)
        monitor.record(sample, sample);
    // Audio without a receiver is ignored, so the media never count as active.
    EXPECT_FALSE(monitor.hasAudioProgress);
    EXPECT_EQ(monitor.lastAudioProgress, std::nullopt);
    // An ignored sample is not a stall either: after three of them the count is still 0.
    EXPECT_EQ(monitor.audioStallSamples, 0);
    EXPECT_FALSE(monitor.isMediaActive());

    monitor.resetAudio(true);
    // One sample is enough: 4 follows video's 3, and 1 is audio's first value, as nothing was
    // stored while it had no receiver.
    monitor.record(4, 1);
    EXPECT_TRUE(monitor.isMediaActive());

    // The copy keeps what video had before, so a reset of audio that touched the other side would
    // be seen.
    const XboxCloudMediaReadinessMonitor before = monitor;
    monitor.resetAudio(false);
    EXPECT_FALSE(monitor.isMediaActive());
    EXPECT_EQ(monitor.lastVideoProgress, before.lastVideoProgress);
    EXPECT_TRUE(monitor.hasVideoProgress);
    EXPECT_FALSE(monitor.hasAudioReceiver);
    EXPECT_EQ(monitor.lastAudioProgress, std::nullopt);
    monitor.resetVideo(false);
    // With both receivers gone the whole state equals that of a new monitor.
    EXPECT_EQ(monitor, XboxCloudMediaReadinessMonitor{});
}

TEST(XboxMediaProgressSample, ReadsTheMatchingInboundEntry)
{
    // Carries a framesDecoded of 99 for video. If the lookup went by kind alone, the first check
    // below could give 99 instead of 1200.
    const rtc::RtcStats outbound = [] {
        rtc::RtcStats stats;
        stats.id = "0-outbound";
        stats.type = "outbound-rtp";
        stats.values = {{"kind", std::string("video")}, {"framesDecoded", 99.0}};
        return stats;
    }();
    const rtc::StatsReport mixed = reportOf({
        outbound,
        inbound("1-audio", {{"kind", std::string("audio")}, {"totalSamplesReceived", 48000.0}, {"packetsReceived", 9.0}}),
        inbound("2-video", {{"kind", std::string("video")}, {"packetsReceived", 1200.0}}),
    });
    // Video has no framesDecoded here, so packetsReceived answers with 1200. Audio has both
    // counters, and totalSamplesReceived wins with 48000 over 9 packets.
    EXPECT_EQ(mediaProgressSample(mixed, QStringLiteral("video")), 1200.0);
    EXPECT_EQ(mediaProgressSample(mixed, QStringLiteral("audio")), 48000.0);

    // An entry naming no medium answers for both; "mediaType" stands in for a missing "kind".
    const rtc::StatsReport kindless = reportOf({inbound("a", {{"framesDecoded", 30.0}, {"totalSamplesReceived", 960.0}})});
    EXPECT_EQ(mediaProgressSample(kindless, QStringLiteral("video")), 30.0);
    EXPECT_EQ(mediaProgressSample(kindless, QStringLiteral("audio")), 960.0);
    const rtc::StatsReport byMediaType = reportOf({inbound("a", {{"mediaType", std::string("audio")}, {"packetsReceived", 5.0}})});
    EXPECT_EQ(mediaProgressSample(byMediaType, QStringLiteral("audio")), 5.0);
    EXPECT_EQ(mediaProgressSample(byMediaType, QStringLiteral("video")), std::nullopt);

    // A preferred counter that is text or not finite falls back to the packets.
    const rtc::StatsReport unusable = reportOf({inbound(
        "v", {{"kind", std::string("video")}, {"framesDecoded", std::string("12")}, {"packetsReceived", 77.0}})});
    EXPECT_EQ(mediaProgressSample(unusable, QStringLiteral("video")), 77.0);
    // Here the fallback is no better, NaN after infinity, so the result is absent.
    const rtc::StatsReport infinite = reportOf({inbound("v", {{"kind", std::string("video")},
                                                              {"framesDecoded", std::numeric_limits<double>::infinity()},
                                                              {"packetsReceived", std::nan("")}})});
    EXPECT_EQ(mediaProgressSample(infinite, QStringLiteral("video")), std::nullopt);

    EXPECT_EQ(mediaProgressSample(reportOf({outbound}), QStringLiteral("video")), std::nullopt);
    EXPECT_EQ(mediaProgressSample({}, QStringLiteral("audio")), std::nullopt);
}

TEST(XboxMediaProgressSample, ASampleIsBoundedToOneSecondAndNeverThrows)
{
    // The time-out runs on this clock, so it passes only when the test advances it. Until then the
    // first sample can end by its answer alone.
    VirtualClock clock;
    const SleepFunction sleep = [&clock](std::chrono::milliseconds duration, CancellationToken token) {
        return clock.sleep(duration, std::move(token));
    };
    const rtc::StatsReport report = reportOf({inbound("v", {{"kind", std::string("video")}, {"framesDecoded", 8.0}})});

    // The stack answers from its own thread.
    std::thread stack;
    XboxCloudStatsRequest answering = [&](XboxCloudBoundedCallback<rtc::StatsReport>::Completion completion) {
        // Completion and report are copied into the thread, which may still be running when this
        // lambda has returned.
        stack = std::thread([completion, report] { completion(report); });
    };
    Started<std::optional<double>> answered(sampleMediaProgress(answering, QStringLiteral("video"), sleep));
    // The wait is in real time because the answer comes from a real thread; draining the event
    // queue once might be too early.
    ASSERT_TRUE(processEventsUntil([&] { return answered.isDone(); }, 2s));
    // A std::thread that is still joinable when destroyed ends the process, so it is joined once
    // its answer is in.
    stack.join();
    EXPECT_EQ(answered.value(), 8.0);

    // A stack that never answers gives an absent sample after the time-out.
    Started<std::optional<double>> silent(
        sampleMediaProgress([](XboxCloudBoundedCallback<rtc::StatsReport>::Completion) {}, QStringLiteral("video"), sleep));
    drainEvents();
    // No time has passed yet, so the sample is still waiting; one second later it ends.
    EXPECT_FALSE(silent.isDone());
    clock.advance(1s);
    drainEvents();
    ASSERT_TRUE(silent.isDone());
    EXPECT_EQ(silent.value(), std::nullopt);

    // The layer's awaited call: a value goes through, a failure is an absent sample.
    auto fromLayer = [&](bool fails) {
        return statsRequest([fails, report]() -> QCoro::Task<rtc::StatsReport> {
            if (fails)
                throw std::runtime_error("stats refused");
            co_return report;
        });
    };
    EXPECT_EQ(runSync(sampleMediaProgress(fromLayer(false), QStringLiteral("video"), sleep)), 8.0);
    EXPECT_EQ(runSync(sampleMediaProgress(fromLayer(true), QStringLiteral("video"), sleep)), std::nullopt);

    // The token is cancelled before the call, so the result is absent although this source would
    // deliver 8.
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_EQ(runSync(sampleMediaProgress(fromLayer(false), QStringLiteral("video"), sleep, cancelled.token())),
              std::nullopt);
    // The ended time-outs resume through the event loop; they must do so while the clock exists.
    drainEvents();
}
