/*
 * Drives the pipeline diagnostics with a hand-set clock and collects the signposts they emit. A
 * frame's trace comes from beginFrame() and is handed back to the later record calls, which use it
 * to close the frame's interval and to decide whether a step is timed. Enabling and disabling
 * bound a measuring period: counters and the baseline for layer metrics belong to one period only.
 */
#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

struct ClockedDiagnostics
{
    std::uint64_t now = 1'000'000;
    // The clock reads the member above through this, as the observer does with the list below, so
    // the fixture must stay where it was built and not be copied.
    VideoPipelineDiagnostics diagnostics{[this] { return now; }};
    std::vector<VideoSignpost> signposts;

    ClockedDiagnostics()
    {
        diagnostics.setSignpostObserver([this](const VideoSignpost &s) { signposts.push_back(s); });
    }
};

TEST(VideoPipelineDiagnostics, DisabledKeepsOnlyTheFormatAndTheRendererEvents)
{
    ClockedDiagnostics d;
    // No trace is handed out while disabled, which is why the calls below pass nullopt, as a
    // renderer would.
    EXPECT_FALSE(d.diagnostics.beginFrame());
    d.diagnostics.recordDrop(std::nullopt);
    d.diagnostics.recordEnqueue(std::nullopt);
    d.diagnostics.recordBackpressure();
    d.diagnostics.recordRendererFailure();
    d.diagnostics.recordRendererFlush();
    d.diagnostics.recordLayerPerformanceMetrics({100, 1, 0, 0.5});
    DecodedVideoFormat format;
    format.width = 1920;
    d.diagnostics.recordDecodedFormat(format);

    const VideoPipelineSnapshot snapshot = d.diagnostics.snapshot();
    EXPECT_EQ(snapshot.callbackFrames + snapshot.droppedFrames + snapshot.enqueuedFrames +
                  snapshot.backpressureEvents + snapshot.rendererFailures + snapshot.rendererFlushes +
                  snapshot.avTotalFrames,
              0);
    EXPECT_EQ(snapshot.decodedVideoFormat, format);
    // A renderer failure and a flush still leave signposts while disabled, although their counters
    // stay at zero.
    ASSERT_EQ(d.signposts.size(), 2u);
    EXPECT_EQ(d.signposts[0].name, QStringLiteral("RendererFailure"));
    EXPECT_EQ(d.signposts[1].name, QStringLiteral("RendererFlush"));
}

TEST(VideoPipelineDiagnostics, EachFrameEndsExactlyOneInterval)
{
    ClockedDiagnostics d;
    d.diagnostics.setEnabled(true);
    const auto enqueued = d.diagnostics.beginFrame();
    const auto dropped = d.diagnostics.beginFrame();
    ASSERT_TRUE(enqueued && dropped);
    EXPECT_NE(enqueued->signpostID, dropped->signpostID);
    d.diagnostics.recordEnqueue(enqueued);
    d.diagnostics.recordDrop(dropped);
    const std::vector<VideoSignpost> expected = {
        {VideoSignpost::Kind::begin, "DecodedFrame", enqueued->signpostID},
        {VideoSignpost::Kind::begin, "DecodedFrame", dropped->signpostID},
        {VideoSignpost::Kind::end, "DecodedFrame", enqueued->signpostID},
        {VideoSignpost::Kind::end, "DecodedFrame", dropped->signpostID},
    };
    // Both intervals overlap and share a name, so only the ID tells which begin an end belongs to.
    EXPECT_EQ(d.signposts, expected);
    const VideoPipelineSnapshot snapshot = d.diagnostics.snapshot();
    EXPECT_EQ(snapshot.callbackFrames, 2);
    EXPECT_EQ(snapshot.enqueuedFrames, 1);
    EXPECT_EQ(snapshot.droppedFrames, 1);
}

TEST(VideoPipelineDiagnostics, AveragesTimedStepsOfTracedFramesOnly)
{
    ClockedDiagnostics d;
    d.diagnostics.setEnabled(true);
    EXPECT_EQ(d.diagnostics.snapshot().averageConversionMs, 0);
    const auto trace = d.diagnostics.beginFrame();
    d.diagnostics.recordConversion(std::nullopt, 0); // untraced frames are not timed
    const std::uint64_t start = d.now;
    d.now += 2'000'000;
    d.diagnostics.recordConversion(trace, start);
    d.now += 4'000'000;
    // The start is the same as before, so this step spans 2 + 4 = 6 ms.
    d.diagnostics.recordConversion(trace, start);
    d.diagnostics.recordSampleCreation(trace, d.now - 500'000);
    const VideoPipelineSnapshot snapshot = d.diagnostics.snapshot();
    EXPECT_EQ(snapshot.softwareConvertedFrames, 2);
    EXPECT_DOUBLE_EQ(snapshot.averageConversionMs, 4.0); // (2 + 6) / 2
    EXPECT_DOUBLE_EQ(snapshot.averageSampleCreationMs, 0.5);
}

TEST(VideoPipelineDiagnostics, LayerMetricsAreGrowthSinceTheLastSampleOfThisEnabling)
{
    ClockedDiagnostics d;
    // The second round repeats the same samples after a disable. If the old baseline of 5 frames
    // survived, the first sample would show 995 frames of growth and not 0.
    for (int round = 0; round < 2; ++round) {
        d.diagnostics.setEnabled(true);
        d.diagnostics.recordBackpressure();
        d.diagnostics.recordLayerPerformanceMetrics({1000, 10, 1, 2.0});
        VideoPipelineSnapshot snapshot = d.diagnostics.snapshot();
        EXPECT_EQ(snapshot.avTotalFrames, 0) << round; // the first sample is only a baseline
        EXPECT_EQ(snapshot.avAccumulatedFrameDelayMs, 0) << round;
        // Growth over the baseline: 1060 - 1000 = 60 frames, 12 - 10 = 2 dropped, none corrupted.
        // The delay is given in seconds and reported in milliseconds: 2.25 - 2.0 = 0.25 s, or 250
        // ms.
        d.diagnostics.recordLayerPerformanceMetrics({1060, 12, 1, 2.25});
        snapshot = d.diagnostics.snapshot();
        EXPECT_EQ(snapshot.avTotalFrames, 60);
        EXPECT_EQ(snapshot.avDroppedFrames, 2);
        EXPECT_EQ(snapshot.avCorruptedFrames, 0);
        EXPECT_DOUBLE_EQ(snapshot.avAccumulatedFrameDelayMs, 250);
        // A new layer starts its counters again: no negative growth.
        d.diagnostics.recordLayerPerformanceMetrics({5, 0, 0, 0.01});
        snapshot = d.diagnostics.snapshot();
        EXPECT_EQ(snapshot.avTotalFrames, 0);
        EXPECT_EQ(snapshot.avDroppedFrames, 0);
        EXPECT_EQ(snapshot.avAccumulatedFrameDelayMs, 0);
        // Samples that start over reset the layer figures only, not the other counters.
        EXPECT_EQ(snapshot.backpressureEvents, 1);
        d.diagnostics.setEnabled(false);
        EXPECT_EQ(d.diagnostics.snapshot().backpressureEvents, 0);
    }
    d.diagnostics.setEnabled(true);
    d.diagnostics.recordBackpressure();
    d.diagnostics.setEnabled(true); // the same value changes nothing
    EXPECT_EQ(d.diagnostics.snapshot().backpressureEvents, 1);
}

} // namespace
} // namespace veltrana
