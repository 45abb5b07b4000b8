/*
 * Follows frames through the renderer: renderFrame stores the newest one in a mailbox and queues a
 * drain, and the drain inspects it, paces it and hands it to the display. Most tests use a queue
 * that runs only when told and a clock moved by hand, so a frame can be caught at each stage. Luma
 * values identify the pictures, and timestamps step by 1500, one frame at 60 fps on the 90 kHz RTP
 * video clock. Counters show where the frames that were not displayed ended.
 */
#include "tests/media/RendererFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrana {
namespace {

using testing::RendererFixture;

TEST(LatestFrameMailbox, KeepsTheNewestAndRefusesAfterTermination)
{
    LatestFrameMailbox<int> mailbox;
    // A store answers with one of two types: Stored, with the element it pushed out if there was
    // one, or Rejected, with the new element itself. Either way the caller gets back what will not
    // be shown and can count it.
    auto first = mailbox.store(1);
    EXPECT_FALSE(std::get<LatestFrameMailbox<int>::Stored>(first).replaced);
    auto second = mailbox.store(2);
    EXPECT_EQ(std::get<LatestFrameMailbox<int>::Stored>(second).replaced, 1);
    mailbox.terminate();
    // Termination refuses new elements but leaves the one already stored to be taken.
    EXPECT_EQ(mailbox.take(), 2);
    auto refused = mailbox.store(3);
    EXPECT_EQ(std::get<LatestFrameMailbox<int>::Rejected>(refused).element, 3);
    EXPECT_FALSE(mailbox.take());
}

TEST(WebRTCFrameRenderer, WithoutPacingEachDrainedFrameIsShownAtOnce)
{
    RendererFixture f;
    f.deliver(0, 10);
    EXPECT_EQ(f.presenter->enqueuedCount(), 0u); // nothing heavy on the stack's thread
    f.queue->runDue();
    f.deliver(1500, 20);
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 20}));
    EXPECT_TRUE(f.presenter->enqueued().front().displayImmediately);
    // One drain per frame, because each mailbox was emptied before the next frame came.
    EXPECT_EQ(f.queue->dispatchCount(), 2u);
    const VideoPipelineSnapshot snapshot = f.snapshot();
    EXPECT_EQ(snapshot.callbackFrames, 2);
    EXPECT_EQ(snapshot.enqueuedFrames, 2);
    EXPECT_EQ(snapshot.droppedFrames, 0);
}

TEST(WebRTCFrameRenderer, FramesArrivingDuringAPresentationCollapseToTheNewest)
{
    RendererFixture f;
    bool delivered = false;
    f.presenter->setDuringEnqueue([&](const VideoSampleBuffer &) {
        // Only the first enqueue delivers more frames. Otherwise showing 23 would bring in three
        // more, and the drain would go on without end.
        if (std::exchange(delivered, true))
            return;
        f.deliver(1500, 21);
        f.deliver(3000, 22);
        f.deliver(4500, 23);
    });
    f.deliver(0, 10);
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 23}));
    // 21 and 22 were each replaced in the mailbox by the frame after them, and a replaced frame
    // counts as dropped.
    EXPECT_EQ(f.snapshot().droppedFrames, 2);
    EXPECT_EQ(f.queue->dispatchCount(), 1u); // the running drain took the newest itself
}

TEST(WebRTCFrameRenderer, FrameDuringAFlushIsDroppedWithoutADrain)
{
    RendererFixture f;
    f.renderer->requestFlush(true, false);
    f.deliver(0);
    // No drain is queued, since it would have nothing to show until the flush completes.
    EXPECT_EQ(f.queue->dispatchCount(), 0u);
    EXPECT_EQ(f.snapshot().droppedFrames, 1);
    EXPECT_FALSE(f.renderer->hasWaitingFrame());
}

TEST(WebRTCFrameRenderer, PacingChangeRetiresTheQueuedDrain)
{
    RendererFixture f;
    f.deliver(0, 10);
    const std::uint64_t generation = f.renderer->generation();
    f.renderer->configurePacing(true, 20);
    // The requested 20 is raised to 30, so asking for 30 further down is no change.
    EXPECT_EQ(f.renderer->pacingFrameRate(), 30);
    EXPECT_EQ(f.renderer->generation(), generation + 1);
    // The first drain belongs to the old generation and will do nothing, so the frame still
    // waiting needs a second one. Running both shows the picture once.
    EXPECT_EQ(f.queue->dispatchCount(), 2u);
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10}));

    f.renderer->configurePacing(true, 30); // same pacer: no change at all
    EXPECT_EQ(f.renderer->generation(), generation + 1);
    f.renderer->configurePacing(false, 30);
    EXPECT_FALSE(f.renderer->pacingFrameRate());
    EXPECT_EQ(f.queue->dispatchCount(), 2u); // nothing was waiting, so no drain
}

TEST(WebRTCFrameRenderer, PacedFrameWaitsForItsDeadlineAndTheNewestIsShown)
{
    RendererFixture f;
    f.renderer->configurePacing(true, 60);
    f.deliver(0, 10);
    f.queue->runDue();
    f.queue->advanceSeconds(0.030); // late: shown at once
    f.deliver(1500, 20);
    f.queue->runDue();
    f.queue->advanceSeconds(0.005); // early: held
    f.deliver(3000, 30);
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 20}));
    // Held 5 ms after the last shown frame, with the frame still in the mailbox, where a newer one
    // can replace it.
    EXPECT_TRUE(f.renderer->hasWaitingFrame());
    const std::size_t dispatched = f.queue->dispatchCount();
    f.deliver(4500, 40); // replaces the waiting frame, needs no drain of its own
    EXPECT_EQ(f.queue->dispatchCount(), dispatched);
    f.queue->advanceSeconds(0.002);
    // 7 ms after the last shown frame the deadline has still not come.
    EXPECT_EQ(f.presenter->enqueuedCount(), 2u);
    // Passes the deadline. The wake-up takes whatever is in the mailbox then, so 40 is shown and
    // 30 is the one dropped.
    f.queue->advanceSeconds(1.0 / 60);
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 20, 40}));
    EXPECT_EQ(f.snapshot().droppedFrames, 1);
}

// A frame whose unit could not be told is shown as it comes and leaves the pacing alone: the
// frame after it is still spaced from the last frame that had a timestamp.
TEST(WebRTCFrameRenderer, FrameWithoutATimestampIsShownAtOnceAndKeepsThePacing)
{
    RendererFixture f;
    f.renderer->configurePacing(true, 60);
    f.deliver(0, 10);
    f.queue->runDue();
    f.queue->advanceSeconds(0.030); // late: shown at once
    f.deliver(1500, 20);
    f.queue->runDue();
    f.queue->advanceSeconds(0.002);
    RendererVideoFrame untimed = testing::nv12Frame(64, 36, 0, 30);
    // The flag is needed because 0 is a valid timestamp, used by the first frame above.
    untimed.rtpTimestampKnown = false;
    f.renderer->renderFrame(std::move(untimed));
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 20, 30}));
    EXPECT_FALSE(f.renderer->hasWaitingFrame());
    f.queue->advanceSeconds(0.003); // early for the frame after 1500: held
    f.deliver(3000, 40);
    f.queue->runDue();
    // Had the untimed frame restarted the pacing, this one would have been shown at once.
    EXPECT_TRUE(f.renderer->hasWaitingFrame());
    f.queue->advanceSeconds(1.0 / 60);
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{10, 20, 30, 40}));
}

TEST(WebRTCFrameRenderer, ReportsTheFirstFormatAndEveryChange)
{
    RendererFixture f;
    std::vector<DecodedVideoFormat> reports;
    f.renderer->setOnDecodedVideoFormatChanged([&](const DecodedVideoFormat &format) { reports.push_back(format); });
    f.deliver(0);
    f.deliver(1500);
    f.queue->runDue();
    f.deliver(3000);
    f.queue->runDue();
    // The second frame replaced the first before the drain, and the third has the same format, so
    // there is a single report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].decoderPath, VideoDecoderPath::hardware);
    EXPECT_EQ(reports[0].mode, DetectedColorMode::sdr8);
    EXPECT_EQ(reports[0].colorRange, QStringLiteral("Video"));

    f.renderer->renderFrame(testing::i420Frame(64, 36, 4500));
    f.queue->runDue();
    f.deliver(6000, 128, 128, 72);
    f.queue->runDue();
    ASSERT_EQ(reports.size(), 3u);
    // Same size as before, but a change of decoder path alone is a change of format.
    EXPECT_EQ(reports[1].decoderPath, VideoDecoderPath::softwareI420);
    EXPECT_EQ(reports[2].width, 128);
    EXPECT_EQ(f.snapshot().decodedVideoFormat, reports[2]);
    EXPECT_EQ(f.health().softwareDecodedFrames, 1);
    // Five frames came in; the first was replaced before the drain, which leaves four shown.
    EXPECT_EQ(f.presenter->enqueuedCount(), 4u);
}

TEST(WebRTCFrameRenderer, ShowsAPlanarPictureFromTheDecodersOwnMemory)
{
    RendererFixture f;
    // Padded rows, as decoders lay them out.
    std::shared_ptr<const I420Buffer> source = testing::i420Buffer(66, 37, 30);
    // Watches the planes without keeping them alive, so the last check sees whether something else
    // still holds them.
    std::weak_ptr<const void> decoderMemory = source->storage;
    f.renderer->renderFrame(RendererVideoFrame{source, 66, 37, 0});
    f.queue->runDue();
    ASSERT_EQ(f.presenter->enqueuedCount(), 1u);
    const PixelBufferRef shown = f.presenter->enqueued().front().pixelBuffer;
    ASSERT_EQ(shown->planeCount(), 3);
    EXPECT_EQ(shown->bitDepth(), 8);
    EXPECT_FALSE(shown->samplesInLowBits());
    const std::span<const std::uint8_t> planes[] = {source->y, source->u, source->v};
    const int strides[] = {source->strideY, source->strideU, source->strideV};
    for (int plane = 0; plane < 3; ++plane) {
        // Compares addresses and not contents, because a copy would have equal bytes. The padded
        // strides, 66 + 30 = 96 for luma and 33 + 30 = 63 for chroma, must come through unchanged
        // too.
        EXPECT_EQ(shown->planeData(plane), planes[plane].data()) << "plane " << plane << " was copied";
        EXPECT_EQ(shown->bytesPerRow(plane), strides[plane]);
    }
    EXPECT_EQ(f.snapshot().decodedVideoFormat->decoderPath, VideoDecoderPath::softwareI420);
    EXPECT_EQ(f.health().softwareDecodedFrames, 1);
    // The display holds the decoder's memory for as long as it may still draw from it.
    source.reset();
    EXPECT_FALSE(decoderMemory.expired());
}

// The wrap is what software pictures cost on the way to the display now; the figures the overlay
// shows for them count and time it, and a picture that cannot be wrapped ends its interval too.
TEST(WebRTCFrameRenderer, CountsAndTimesTheWrapOfEverySoftwarePicture)
{
    RendererFixture f;
    // Each reading of the clock moves it on by 2 ms, so a timed step takes a measurable time.
    auto clock = std::make_shared<std::uint64_t>(0);
    f.diagnostics = std::make_shared<VideoPipelineDiagnostics>([clock] { return *clock += 2'000'000; });
    auto marks = std::make_shared<std::vector<VideoSignpost>>();
    f.diagnostics->setSignpostObserver([marks](const VideoSignpost &mark) { marks->push_back(mark); });
    f.diagnostics->setEnabled(true);
    // The fixture's renderer was created with the earlier diagnostics, so a new one is needed to
    // report to these.
    f.renderer = WebRTCFrameRenderer::create(f.diagnostics, f.queue);
    f.renderer->setSampleBufferRenderer(f.presenter);

    f.renderer->renderFrame(testing::i420Frame(64, 36, 0));
    f.queue->runDue();
    f.renderer->renderFrame(testing::i420Frame(64, 36, 1500));
    f.queue->runDue();
    f.deliver(3000); // a hardware picture is not converted
    f.queue->runDue();
    ASSERT_EQ(f.presenter->enqueuedCount(), 3u);
    VideoPipelineSnapshot snapshot = f.snapshot();
    EXPECT_EQ(snapshot.softwareConvertedFrames, 2);
    // The clock is read once at each end of a wrap, so each takes exactly one 2 ms step.
    EXPECT_DOUBLE_EQ(snapshot.averageConversionMs, 2.0);

    std::shared_ptr<I420Buffer> truncated = testing::i420Buffer(64, 36);
    // Leaves 1 byte of the 32 * 18 = 576 that this plane needs, so the wrap has to fail.
    truncated->v = truncated->v.first(1);
    f.renderer->renderFrame(RendererVideoFrame{std::shared_ptr<const I420Buffer>(truncated), 64, 36, 4500});
    f.queue->runDue();
    snapshot = f.snapshot();
    EXPECT_EQ(snapshot.softwareConvertedFrames, 2);
    EXPECT_EQ(snapshot.droppedFrames, 1);
    const auto count = [&marks](VideoSignpost::Kind kind) {
        return std::count_if(marks->begin(), marks->end(), [kind](const VideoSignpost &mark) {
            return mark.kind == kind && mark.name == QStringLiteral("I420Conversion");
        });
    };
    // Two wrapped pictures and the one that failed. The hardware picture adds none, and equal
    // begins and ends show that the failed wrap closed its interval.
    EXPECT_EQ(count(VideoSignpost::Kind::begin), 3);
    EXPECT_EQ(count(VideoSignpost::Kind::end), 3);
}

TEST(WebRTCFrameRenderer, AFormatChangeStartsThePacingAgain)
{
    RendererFixture f;
    f.renderer->configurePacing(true, 60);
    f.deliver(0);
    f.queue->runDue();
    f.queue->advanceSeconds(0.030);
    f.deliver(1500);
    f.queue->runDue();
    f.queue->advanceSeconds(0.005);
    f.renderer->renderFrame(testing::i420Frame(64, 36, 3000)); // early: held, then shown
    f.queue->runDue();
    EXPECT_EQ(f.presenter->enqueuedCount(), 2u);
    // Now 9 ms after the last shown frame, which is past the deadline of the held one.
    f.queue->advanceSeconds(0.004);
    EXPECT_EQ(f.presenter->enqueuedCount(), 3u);
    // Early again, but the decoder path changed with the frame before: no timing to pace by.
    f.queue->advanceSeconds(0.002);
    // Only 2 ms after the previous picture. The step from hardware to planar pictures cleared the
    // pacing state, so this frame is not held.
    f.renderer->renderFrame(testing::i420Frame(64, 36, 4500));
    f.queue->runDue();
    EXPECT_EQ(f.presenter->enqueuedCount(), 4u);
}

TEST(WebRTCFrameRenderer, FramesItCannotShowAreDroppedAndTheStreamGoesOn)
{
    RendererFixture f;
    f.renderer->renderFrame(std::nullopt); // the stack's empty callback counts nothing
    f.renderer->renderFrame(RendererVideoFrame{UnsupportedFrameBuffer{QStringLiteral("texture")}, 64, 36, 0});
    f.queue->runDue();
    rtc::VideoFrame truncated;
    truncated.width = 64;
    truncated.height = 36;
    truncated.format = rtc::PixelFormat::nv12;
    // The chroma plane has 10 bytes where 64 * 18 = 1152 are needed.
    truncated.planes = {std::vector<std::uint8_t>(64 * 36), std::vector<std::uint8_t>(10)};
    truncated.strides = {64, 64};
    f.renderer->onFrame(truncated);
    f.queue->runDue();
    auto oversized = testing::i420Frame(64, 36, 0);
    // A buffer that claims 20000 by 20000 with empty planes, inside a frame that still says 64 by
    // 36.
    std::get<std::shared_ptr<const I420Buffer>>(oversized.buffer) =
        std::make_shared<I420Buffer>(I420Buffer{20000, 20000, {}, {}, {}, 0, 0, 0});
    f.renderer->renderFrame(oversized);
    f.queue->runDue();
    f.deliver(1500, 50);
    f.queue->runDue();
    EXPECT_EQ(f.shownLumas(), (std::vector<int>{50}));
    const VideoPipelineSnapshot snapshot = f.snapshot();
    // The three unusable frames and the good one; the empty callback is not among them.
    EXPECT_EQ(snapshot.callbackFrames, 4);
    EXPECT_EQ(snapshot.droppedFrames, 3);
}

TEST(WebRTCFrameRenderer, DisplayNotReadyCountsBackpressureButStillShowsTheFrame)
{
    RendererFixture f;
    f.presenter->setReadyForMoreMediaData(false);
    f.deliver(0);
    f.queue->runDue();
    // Readiness is only recorded. Holding the frame back would add delay to a live stream.
    EXPECT_EQ(f.presenter->enqueuedCount(), 1u);
    EXPECT_EQ(f.snapshot().backpressureEvents, 1);
}

TEST(WebRTCFrameRenderer, FailedDisplayAtArrivalFlushesKeepingTheImage)
{
    RendererFixture f;
    f.presenter->setStatus(VideoPresenterStatus::failed);
    f.deliver(0);
    // The failure is noticed on arrival, before a drain is queued, and the last good picture stays
    // on screen during the flush.
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
    EXPECT_EQ(f.snapshot().rendererFailures, 1);
    EXPECT_EQ(f.snapshot().droppedFrames, 1);
    EXPECT_EQ(f.health().rendererFailures, 1);
    EXPECT_EQ(f.queue->dispatchCount(), 0u);
}

TEST(WebRTCFrameRenderer, WithoutADisplayFramesAreIgnored)
{
    RendererFixture f;
    f.renderer->setSampleBufferRenderer(nullptr);
    f.deliver(0);
    // Not even counted as received, unlike a frame that arrives after shutdown.
    EXPECT_EQ(f.snapshot().callbackFrames, 0);
    bool completed = false;
    f.renderer->requestLayerPerformanceMetrics([&] { completed = true; });
    // The completion runs at once, so a caller waiting for it is not left hanging.
    EXPECT_TRUE(completed);
}

TEST(WebRTCFrameRenderer, OneLayerMetricsLoadAtATime)
{
    RendererFixture f;
    int completions = 0;
    f.renderer->requestLayerPerformanceMetrics([&] { ++completions; });
    // Adding 100 would make a call to this completion obvious. The request is dropped while the
    // first is in flight, and its completion is not run.
    f.renderer->requestLayerPerformanceMetrics([&] { completions += 100; });
    EXPECT_EQ(f.presenter->pendingMetricLoads(), 1u);
    EXPECT_TRUE(f.renderer->metricsRequestInFlight());
    f.presenter->completeMetricLoad(VideoLayerMetrics{10, 0, 0, 0});
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(f.renderer->metricsRequestInFlight());
    f.renderer->requestLayerPerformanceMetrics([&] { ++completions; });
    f.presenter->completeMetricLoad(VideoLayerMetrics{70, 2, 0, 0.1});
    EXPECT_EQ(completions, 2);
    // The first load is the baseline, so the growth is 70 - 10 = 60 frames.
    EXPECT_EQ(f.snapshot().avTotalFrames, 60);
    EXPECT_EQ(f.snapshot().avDroppedFrames, 2);
}

TEST(WebRTCFrameRenderer, RealQueueShowsFramesFromAnotherThread)
{
    auto diagnostics = std::make_shared<VideoPipelineDiagnostics>();
    auto presenter = std::make_shared<FakeVideoFramePresenter>();
    // No queue is passed, so the renderer works with its default one and real time.
    auto renderer = WebRTCFrameRenderer::create(diagnostics);
    renderer->setSampleBufferRenderer(presenter);
    renderer->configurePacing(true, 60);
    for (int i = 0; i < 5; ++i)
        renderer->renderFrame(testing::nv12Frame(64, 36, std::uint32_t(i) * 1500));
    // Polls for up to 200 * 5 ms = 1 s and stops at the first picture shown.
    for (int spin = 0; spin < 200 && presenter->enqueuedCount() == 0; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The exact number depends on timing: the five frames arrive back to back and may replace each
    // other in the mailbox.
    EXPECT_GE(presenter->enqueuedCount(), 1u);
    renderer->shutdown();
}

} // namespace
} // namespace veltrana
