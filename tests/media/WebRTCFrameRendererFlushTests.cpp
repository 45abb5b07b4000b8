/*
 * Tests the order of flushes, shutdown and frame delivery in the renderer. A hand-driven queue and
 * a fake display let each test stop between a request, its issue and its completion. The first
 * argument of requestFlush keeps the displayed image and the second counts a failure, while the
 * fake's flushes() lists the opposite of the first: true where the image is removed. The last test
 * runs real threads and checks that the books still balance.
 */
#include "VeltranaPhone/media/SerialFrameRenderQueue.h"
#include "tests/media/RendererFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace veltrana {
namespace {

using testing::RendererFixture;

TEST(WebRTCFrameRendererFlush, FlushRequestedDuringAnEnqueueIsIssuedAfterIt)
{
    RendererFixture f;
    std::vector<bool> flushesSeenInside;
    bool pendingInside = false;
    // The hook runs inside the display's enqueue call, the moment at which a flush may be asked
    // for but not yet issued.
    f.presenter->setDuringEnqueue([&](const VideoSampleBuffer &) {
        f.renderer->requestFlush(true, true);
        flushesSeenInside = f.presenter->flushes();
        pendingInside = f.renderer->flushPlan().pendingRequest.has_value();
    });
    f.deliver(0);
    f.queue->runDue();
    EXPECT_TRUE(flushesSeenInside.empty());
    EXPECT_TRUE(pendingInside);
    // Issued only after the enqueue returned, and false because the request kept the image.
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
    EXPECT_EQ(f.presenter->enqueuedCount(), 1u);
    ASSERT_TRUE(f.presenter->completeFlush());
    EXPECT_FALSE(f.renderer->isFlushing());
    EXPECT_TRUE(f.renderer->flushPlan().isEmpty());
    EXPECT_EQ(f.snapshot().rendererFlushes, 1);
    EXPECT_EQ(f.health().rendererFlushes, 1);
}

TEST(WebRTCFrameRendererFlush, SecondFailureReportWhileFlushingCountsNothing)
{
    RendererFixture f;
    f.deliver(0); // waiting in the mailbox: the flush takes it
    f.renderer->requestFlush(true, true);
    // A flush is already running, so this second report adds neither another flush nor another
    // failure.
    f.renderer->requestFlush(true, true);
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
    EXPECT_EQ(f.snapshot().rendererFailures, 1);
    EXPECT_EQ(f.snapshot().droppedFrames, 1);
    EXPECT_EQ(f.health().rendererFailures, 1);
    f.queue->runDue(); // the drain queued before the flush finds nothing to do
    EXPECT_EQ(f.presenter->enqueuedCount(), 0u);
}

TEST(WebRTCFrameRendererFlush, ShutdownFollowsAKeepingFlushWithARemovingOne)
{
    RendererFixture f;
    f.renderer->requestFlush(true, false); // a track switch
    f.renderer->shutdown();
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
    // The running flush keeps the last picture, but shutdown must clear it, so a second flush is
    // noted to follow.
    EXPECT_TRUE(f.renderer->flushPlan().terminalFollowUp);
    ASSERT_TRUE(f.presenter->completeFlush());
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false, true}));
    // Completing the first flush starts the follow-up straight away, with no idle moment in
    // between.
    EXPECT_TRUE(f.renderer->isFlushing());
    ASSERT_TRUE(f.presenter->completeFlush());
    EXPECT_FALSE(f.renderer->isFlushing());
    EXPECT_EQ(f.snapshot().rendererFlushes, 2);
    EXPECT_EQ(f.snapshot().rendererFailures, 0);
}

TEST(WebRTCFrameRendererFlush, ShutdownDuringARemovingFlushRunsNoSecond)
{
    RendererFixture f;
    f.renderer->requestFlush(false, false); // detaching
    f.renderer->shutdown();
    ASSERT_TRUE(f.presenter->completeFlush());
    // The running flush already removes the image, so shutdown has nothing to add.
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{true}));
    EXPECT_FALSE(f.renderer->isFlushing());
    EXPECT_TRUE(f.renderer->isTerminated());
}

TEST(WebRTCFrameRendererFlush, ShutdownReplacesADeferredFlushWithARemovingOne)
{
    RendererFixture f;
    std::optional<VideoRendererFlushRequest> deferred;
    f.presenter->setDuringEnqueue([&](const VideoSampleBuffer &) {
        f.renderer->requestFlush(true, false);
        f.renderer->shutdown();
        // Read inside the hook, because the deferred request leaves the pending slot once the
        // enqueue has returned.
        deferred = f.renderer->flushPlan().pendingRequest;
    });
    f.deliver(0);
    const std::uint64_t before = f.renderer->generation();
    f.queue->runDue();
    ASSERT_TRUE(deferred);
    // The flush request and the shutdown each advance the generation by one, hence before + 2. The
    // single pending request is overwritten, so the image-keeping flush is not issued at all.
    EXPECT_EQ(*deferred, (VideoRendererFlushRequest{before + 2, true}));
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{true}));
    ASSERT_TRUE(f.presenter->completeFlush());
    EXPECT_FALSE(f.renderer->isFlushing());
}

TEST(WebRTCFrameRendererFlush, LateCompletionCountsAFlushAndChangesNothingElse)
{
    RendererFixture f;
    f.renderer->requestFlush(true, false);
    // Takes the completion out of the fake without running it, so that the test can call it twice.
    std::function<void()> first = f.presenter->takeOpenFlush();
    f.renderer->shutdown(); // a follow-up waits for the first flush
    first();
    const VideoRendererFlushPlan running = f.renderer->flushPlan();
    ASSERT_TRUE(running.activeRequest);
    // The first completion has started the follow-up from shutdown, which is now the active
    // request.
    EXPECT_TRUE(running.activeRequest->removeDisplayedImage);
    first(); // the same completion again no longer matches
    // Matching by request matters here: were the repeat accepted, the removing flush would look
    // finished while the display is still working on it.
    EXPECT_EQ(f.renderer->flushPlan(), running);
    EXPECT_TRUE(f.renderer->isFlushing());
    EXPECT_EQ(f.snapshot().rendererFlushes, 2);
    EXPECT_EQ(f.health().rendererFlushes, 2);
}

TEST(WebRTCFrameRendererFlush, FrameWhoseGenerationMovedOnIsNeverEnqueued)
{
    RendererFixture f;
    // The format report runs between inspection and enqueue; a flush started there makes the
    // frame stale.
    f.renderer->setOnDecodedVideoFormatChanged([&](const DecodedVideoFormat &) { f.renderer->requestFlush(true, false); });
    f.deliver(0);
    f.queue->runDue();
    EXPECT_EQ(f.presenter->enqueuedCount(), 0u);
    EXPECT_EQ(f.snapshot().droppedFrames, 1);
    // The flush starts at once because the frame has not reached the display, so there is no
    // enqueue to wait for.
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
}

TEST(WebRTCFrameRendererFlush, AfterShutdownNothingMovesAndNothingCallsBack)
{
    RendererFixture f;
    int formatReports = 0;
    f.renderer->setOnDecodedVideoFormatChanged([&](const DecodedVideoFormat &) { ++formatReports; });
    f.deliver(0); // queued before shutdown
    f.renderer->shutdown();
    ASSERT_TRUE(f.presenter->completeFlush());
    // Reported as a failure on purpose; the failure count below must still be 0 after shutdown.
    f.renderer->requestFlush(true, true);
    f.renderer->shutdown();
    f.renderer->configurePacing(true, 60);
    for (std::uint32_t i = 1; i <= 3; ++i)
        f.deliver(i * 1500);
    f.queue->runDue();
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{true}));
    EXPECT_EQ(f.presenter->enqueuedCount(), 0u);
    EXPECT_EQ(formatReports, 0);
    // The frame waiting at shutdown plus the three delivered afterwards: a refused frame still
    // counts as dropped.
    EXPECT_EQ(f.snapshot().droppedFrames, 4);
    EXPECT_EQ(f.snapshot().rendererFailures, 0);
    EXPECT_FALSE(f.renderer->isFlushing());
}

TEST(WebRTCFrameRendererFlush, ShutdownWithoutADisplayEndsAtOnce)
{
    RendererFixture f;
    f.renderer->setSampleBufferRenderer(nullptr);
    f.renderer->shutdown();
    EXPECT_TRUE(f.renderer->isTerminated());
    // With no display there is no completion to wait for, so shutdown must not leave the renderer
    // flushing.
    EXPECT_FALSE(f.renderer->isFlushing());
    EXPECT_EQ(f.snapshot().rendererFlushes, 0);
}

TEST(WebRTCFrameRendererFlush, DrainOfADestroyedRendererDoesNothing)
{
    RendererFixture f;
    f.deliver(0);
    f.renderer.reset();
    // The queued drain still runs, which the 1 shows, but has to notice that its renderer is gone.
    EXPECT_EQ(f.queue->runDue(), 1);
    EXPECT_EQ(f.presenter->enqueuedCount(), 0u);
}

TEST(WebRTCFrameRendererFlush, RecoversOnlyAFailedDisplay)
{
    RendererFixture f;
    f.renderer->recoverIfRendererFailed();
    EXPECT_TRUE(f.presenter->flushes().empty());
    // Only a display that says it needs a flush is recovered, and the recovery counts as a
    // failure.
    f.presenter->setRequiresFlush(true);
    f.renderer->recoverIfRendererFailed();
    EXPECT_EQ(f.presenter->flushes(), (std::vector<bool>{false}));
    EXPECT_EQ(f.snapshot().rendererFailures, 1);
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

// Frames from the stack's thread, flushes and pacing changes from this one, the render queue on
// its own: afterwards every frame that came in was either shown or counted as dropped, once.
TEST(WebRTCFrameRendererFlush, EveryFrameEndsOnceUnderConcurrentFlushes)
{
    auto queue = std::make_shared<SerialFrameRenderQueue>();
    auto diagnostics = std::make_shared<VideoPipelineDiagnostics>();
    diagnostics->setEnabled(true);
    auto presenter = std::make_shared<FakeVideoFramePresenter>();
    // Nobody completes flushes by hand here. An open one would make the renderer drop the frames
    // that follow.
    presenter->setCompletesFlushesAtOnce(true);
    auto renderer = WebRTCFrameRenderer::create(diagnostics, queue);
    renderer->setSampleBufferRenderer(presenter);

    constexpr int frames = 400;
    std::thread stack([&] {
        for (int i = 0; i < frames; ++i)
            renderer->renderFrame(testing::nv12Frame(32, 18, std::uint32_t(i) * 1500));
    });
    for (int i = 0; i < 60; ++i) {
        // The two remainders mix all four combinations of keeping or removing the image and of
        // failure or not.
        renderer->requestFlush(i % 2 == 0, i % 3 == 0);
        // Pacing is on for two rounds and off for two, so drains are retired while frames are
        // arriving.
        renderer->configurePacing(i % 4 < 2, 60);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The sender must finish before shutdown and the final count, or frames could still come in
    // after the totals are read.
    stack.join();
    renderer->configurePacing(false, 60);
    renderer->shutdown();

    std::atomic<bool> idle{false};
    // A marker placed behind the drains already queued: once it has run, the work ahead of it on
    // the serial queue is done. The wait is bounded at 400 * 5 ms = 2 s.
    queue->dispatch([&] { idle = true; });
    for (int spin = 0; spin < 400 && !idle; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(idle);
    const VideoPipelineSnapshot snapshot = diagnostics->snapshot();
    EXPECT_EQ(snapshot.callbackFrames, frames);
    // No frame may be lost without a count or counted on both sides, whichever way a flush, a
    // pacing change and a drain interleave.
    EXPECT_EQ(snapshot.enqueuedFrames + snapshot.droppedFrames, frames);
    EXPECT_EQ(std::int64_t(presenter->enqueuedCount()), snapshot.enqueuedFrames);
    EXPECT_FALSE(renderer->isFlushing());
    EXPECT_TRUE(renderer->flushPlan().isEmpty());
}

} // namespace
} // namespace veltrana
