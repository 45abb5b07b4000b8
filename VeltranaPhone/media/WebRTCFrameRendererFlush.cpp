// Flushing the display layer on the renderer's locked state: at most one flush runs, one waits
// for running enqueues, and a shutdown may follow a running flush that keeps the picture.
#include "VeltranaPhone/media/StreamHealthCounters.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"

namespace veltrana {

// Reads and writes m_state without locking, so callers must already hold m_lock, as requestFlush
// and shutdown do.
void WebRTCFrameRenderer::resetTimingForFlush()
{
    State &state = m_state;
    state.inspectionCache = {};
    state.decodedFormatSignature.reset();
    state.drainSchedule.isScheduled = false;
    if (state.pacer)
        state.pacer->resetTiming();
    state.pendingDeadline.reset();
    state.pacingSize.reset();
}

// Returns without any effect, not even the failure count, when there is no display, a flush is
// already under way or the mailbox is terminated.
void WebRTCFrameRenderer::requestFlush(bool preservingDisplayedImage, bool countsAsFailure)
{
    std::optional<PendingFrame> taken;
    std::optional<VideoRendererFlushRequest> runNow;
    {
        std::lock_guard lock(m_lock);
        State &state = m_state;
        if (!m_sampleBufferRenderer || state.isFlushing || state.mailbox.isTerminated())
            return;
        state.isFlushing = true;
        ++state.generation;
        resetTimingForFlush();
        taken = state.mailbox.take();
        // The flag flips here: a request to preserve the picture becomes removeDisplayedImage
        // false. From generation 7, a preserving flush is {8, false}.
        const VideoRendererFlushRequest request{state.generation, !preservingDisplayedImage};
        if (state.activeEnqueues > 0) {
            state.flushPlan.pendingRequest = request; // the last running enqueue starts it
        } else {
            state.flushPlan.activeRequest = request;
            runNow = request;
        }
    }
    // The frame was taken under the lock but is dropped only after its release.
    drop(taken);
    if (countsAsFailure) {
        m_diagnostics->recordRendererFailure();
        StreamHealthCounters::increment(StreamHealthCounter::rendererFailures);
    }
    // performFlush locks m_lock itself when there is no display, so it must be called outside the
    // locked scope.
    if (runNow)
        performFlush(*runNow);
}

// The check runs without holding m_lock here; requestFlush tests the state again, so a flush
// started in between turns this call into a no-op.
void WebRTCFrameRenderer::recoverIfRendererFailed()
{
    const std::shared_ptr<VideoFramePresenter> presenter = sampleBufferRenderer();
    if (presenter && needsFlush(*presenter))
        requestFlush(true, true);
}

// Unlike requestFlush, it goes ahead without a display and during a running flush, because the
// picture must end up removed in each case.
void WebRTCFrameRenderer::shutdown()
{
    std::optional<PendingFrame> taken;
    std::optional<VideoRendererFlushRequest> runNow;
    {
        std::lock_guard lock(m_lock);
        State &state = m_state;
        if (state.mailbox.isTerminated())
            return;
        ++state.generation;
        state.isFlushing = true;
        resetTimingForFlush();
        const VideoRendererFlushRequest terminal{state.generation, true};
        VideoRendererFlushPlan &plan = state.flushPlan;
        // A request still waiting for enqueues has not started, so it is replaced in place: {8,
        // false} becomes {9, true}, and one flush does both jobs.
        if (plan.pendingRequest) {
            plan.pendingRequest = terminal;
        } else if (plan.activeRequest && plan.activeRequest->removeDisplayedImage) {
            // The running flush already clears the screen.
        } else if (plan.activeRequest) {
            // The running flush keeps the picture and cannot be changed any more, so a second,
            // clearing flush is queued for finishActiveFlush to promote.
            plan.terminalFollowUp = terminal;
        } else if (state.activeEnqueues > 0) {
            plan.pendingRequest = terminal;
        } else {
            plan.activeRequest = terminal;
            runNow = terminal;
        }
        state.mailbox.terminate();
        taken = state.mailbox.take();
    }
    drop(taken);
    if (runNow)
        performFlush(*runNow);
}

// Needs m_lock held. A promoted follow-up leaves isFlushing true, so no other flush slips in
// between; the caller must run the returned request after unlocking.
std::optional<VideoRendererFlushRequest> WebRTCFrameRenderer::finishActiveFlush()
{
    VideoRendererFlushPlan &plan = m_state.flushPlan;
    if (plan.terminalFollowUp) {
        plan.activeRequest = plan.terminalFollowUp;
        plan.terminalFollowUp.reset();
        return plan.activeRequest;
    }
    m_state.isFlushing = false;
    plan = {};
    return std::nullopt;
}

void WebRTCFrameRenderer::performFlush(VideoRendererFlushRequest request)
{
    // Without a display there is nothing to flush: each request completes at once, uncounted.
    for (int step = 0; step < 3; ++step) {
        const std::shared_ptr<VideoFramePresenter> presenter = sampleBufferRenderer();
        if (presenter) {
            // A weak pointer keeps a waiting completion from prolonging the renderer's life; if
            // the renderer is gone, the callback does nothing.
            std::weak_ptr<WebRTCFrameRenderer> weakSelf = weak_from_this();
            presenter->flush(request.removeDisplayedImage, [weakSelf, request] {
                if (auto self = weakSelf.lock())
                    self->flushDidComplete(request);
            });
            return;
        }
        std::optional<VideoRendererFlushRequest> next;
        {
            std::lock_guard lock(m_lock);
            if (m_state.flushPlan.activeRequest == request)
                m_state.flushPlan.activeRequest.reset();
            next = finishActiveFlush();
        }
        if (!next)
            return;
        request = *next;
    }
}

void WebRTCFrameRenderer::flushDidComplete(VideoRendererFlushRequest request)
{
    std::optional<VideoRendererFlushRequest> followUp;
    {
        std::lock_guard lock(m_lock);
        // Compared with the active request, not with state.generation: shutdown may have raised
        // the generation while leaving this flush active.
        if (m_state.flushPlan.activeRequest == request) {
            m_state.flushPlan.activeRequest.reset();
            followUp = finishActiveFlush();
        }
    }
    m_diagnostics->recordRendererFlush();
    StreamHealthCounters::increment(StreamHealthCounter::rendererFlushes);
    if (followUp)
        performFlush(*followUp);
}

} // namespace veltrana
