/*
 * Carries a decoded frame from the thread it arrives on to the presenter, through a mailbox and a
 * drain on the render queue. Arrival stores the frame and schedules a drain if none is due; the
 * drain takes the frame, lets the pacer delay it, then wraps, inspects and enqueues it. `m_lock`
 * guards the shared state but is released around slow work, so two numbers tell what became stale
 * meanwhile: the drain identifier outdates a scheduled wake-up, and the generation outdates a
 * frame already taken.
 */
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/SerialFrameRenderQueue.h"
#include "VeltranaPhone/media/StreamHealthCounters.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

// The renderer must be owned by a `shared_ptr`: `weak_from_this()` would otherwise be empty, and
// the blocks given to the queue would do nothing.
std::shared_ptr<WebRTCFrameRenderer>
WebRTCFrameRenderer::create(std::shared_ptr<VideoPipelineDiagnostics> diagnostics,
                            std::shared_ptr<FrameRenderQueue> renderQueue)
{
    if (!renderQueue)
        renderQueue = std::make_shared<SerialFrameRenderQueue>();
    return std::make_shared<WebRTCFrameRenderer>(std::move(diagnostics), std::move(renderQueue));
}

WebRTCFrameRenderer::WebRTCFrameRenderer(std::shared_ptr<VideoPipelineDiagnostics> diagnostics,
                                         std::shared_ptr<FrameRenderQueue> renderQueue)
    : m_diagnostics(std::move(diagnostics)), m_renderQueue(std::move(renderQueue))
{
}

void WebRTCFrameRenderer::setSampleBufferRenderer(std::shared_ptr<VideoFramePresenter> presenter)
{
    std::lock_guard lock(m_lock);
    m_sampleBufferRenderer = std::move(presenter);
}

// The caller's copy keeps the presenter alive while it is used outside the lock, even if another
// one is set meanwhile.
std::shared_ptr<VideoFramePresenter> WebRTCFrameRenderer::sampleBufferRenderer() const
{
    std::lock_guard lock(m_lock);
    return m_sampleBufferRenderer;
}

void WebRTCFrameRenderer::setOnDecodedVideoFormatChanged(FormatChanged callback)
{
    std::lock_guard lock(m_lock);
    m_onDecodedVideoFormatChanged = std::move(callback);
}

// Read from the render queue's clock, so arrival times, pacing decisions and `dispatchAt`
// deadlines share one time base.
double WebRTCFrameRenderer::uptimeSeconds() const
{
    return double(m_renderQueue->uptimeNanoseconds()) / 1e9;
}

bool WebRTCFrameRenderer::needsFlush(const VideoFramePresenter &presenter)
{
    return presenter.status() == VideoPresenterStatus::failed || presenter.requiresFlushToResumeDecoding();
}

void WebRTCFrameRenderer::drop(const std::optional<PendingFrame> &frame)
{
    if (frame)
        m_diagnostics->recordDrop(frame->trace);
}

void WebRTCFrameRenderer::onFrame(const rtc::VideoFrame &frame)
{
    renderFrame(RendererVideoFrame::fromRtc(frame));
}

// A frame that comes while there is no presenter leaves before `beginFrame`, so it is recorded
// neither as begun nor as dropped.
void WebRTCFrameRenderer::renderFrame(std::optional<RendererVideoFrame> frame)
{
    if (!frame)
        return;
    const std::shared_ptr<VideoFramePresenter> presenter = sampleBufferRenderer();
    if (!presenter)
        return;
    std::optional<VideoFrameTrace> trace = m_diagnostics->beginFrame();
    if (needsFlush(*presenter)) {
        requestFlush(true, true);
        m_diagnostics->recordDrop(trace);
        return;
    }
    PendingFrame pending{std::move(*frame), trace, uptimeSeconds()};
    ArrivalOutcome outcome;
    {
        std::lock_guard lock(m_lock);
        outcome = storeArrival(std::move(pending));
    }
    // Both calls wait until the lock is released. The drain takes the same non-recursive mutex, so
    // a queue that ran the block at once would otherwise deadlock.
    drop(outcome.dropped);
    if (outcome.drainIdentifier)
        scheduleDrain(*outcome.drainIdentifier, std::nullopt);
}

// The caller holds `m_lock`. The outcome's `dropped` is either the new frame, when it is refused,
// or the older one it replaced; the drain identifier is set only when the caller must schedule a
// drain.
WebRTCFrameRenderer::ArrivalOutcome WebRTCFrameRenderer::storeArrival(PendingFrame frame)
{
    State &state = m_state;
    if (state.isFlushing)
        return {std::move(frame), std::nullopt};
    // A frame without a timestamp of its own would break the pacer's continuity for nothing.
    if (state.pacer && frame.frame.rtpTimestampKnown
        && state.pacer->observeArrival(frame.frame.rtpTimestamp, frame.arrivalTime)) {
        // The pacer has restarted its timing, so a wait based on the old timing must not go on.
        // Clearing the schedule makes the code below issue a new identifier: if drain 7 was
        // waiting for its deadline, this frame starts drain 8, and the block carrying 7 returns
        // without effect when it wakes.
        ++state.generation;
        state.pendingDeadline.reset();
        state.drainSchedule.isScheduled = false;
    }
    auto result = state.mailbox.store(std::move(frame));
    if (auto *rejected = std::get_if<LatestFrameMailbox<PendingFrame>::Rejected>(&result))
        return {std::move(rejected->element), std::nullopt};
    ArrivalOutcome outcome;
    outcome.dropped = std::move(std::get<LatestFrameMailbox<PendingFrame>::Stored>(result).replaced);
    // Three frames arriving before the drain runs cause one drain: the first schedules it, the
    // next two only replace the waiting frame.
    if (!state.drainSchedule.isScheduled) {
        ++state.drainSchedule.identifier;
        state.drainSchedule.isScheduled = true;
        outcome.drainIdentifier = state.drainSchedule.identifier;
    }
    return outcome;
}

namespace {

// Rounded up, so the drain never wakes a nanosecond before the pacer's deadline and waits again.
std::uint64_t deadlineNanoseconds(double deadlineSeconds)
{
    // Negative deadlines become 0, because converting a negative double to an unsigned integer is
    // undefined.
    auto nanoseconds = std::uint64_t(std::ceil(std::max(0.0, deadlineSeconds) * 1e9));
    // The multiplication rounds too, so even the ceiling can fall short. Dividing back, as
    // `uptimeSeconds` does, compares the value the drain will really see.
    if (double(nanoseconds) / 1e9 < deadlineSeconds)
        ++nanoseconds;
    return nanoseconds;
}

} // namespace

void WebRTCFrameRenderer::scheduleDrain(std::uint64_t identifier, std::optional<double> deadline)
{
    // A queued block does not keep the renderer alive; if it runs after the renderer is gone, it
    // does nothing.
    std::weak_ptr<WebRTCFrameRenderer> weakSelf = weak_from_this();
    auto block = [weakSelf, identifier] {
        if (auto self = weakSelf.lock())
            self->drain(identifier);
    };
    if (!deadline)
        m_renderQueue->dispatch(std::move(block));
    else
        m_renderQueue->dispatchAt(deadlineNanoseconds(*deadline), std::move(block));
}

// Repeats until the mailbox is empty, the frame must wait or this drain is outdated. The lock is
// taken anew for each step, so the state may change between them.
void WebRTCFrameRenderer::drain(std::uint64_t identifier)
{
    for (;;) {
        const std::shared_ptr<VideoFramePresenter> presenter = sampleBufferRenderer();
        if (!presenter) {
            std::optional<PendingFrame> taken;
            {
                std::lock_guard lock(m_lock);
                // Clearing the schedule along with the mailbox lets the first frame after a new
                // presenter is set schedule a drain again.
                m_state.drainSchedule.isScheduled = false;
                taken = m_state.mailbox.take();
            }
            drop(taken);
            return;
        }
        {
            std::lock_guard lock(m_lock);
            const DrainSchedule &schedule = m_state.drainSchedule;
            // Checked before the presenter is examined, so an outdated wake-up cannot ask for a
            // flush. `nextDrainAction` checks again because the lock is released in between.
            if (!schedule.isScheduled || schedule.identifier != identifier)
                return;
        }
        if (needsFlush(*presenter)) {
            requestFlush(true, true);
            return;
        }
        DrainAction action;
        {
            std::lock_guard lock(m_lock);
            action = nextDrainAction(identifier);
        }
        switch (action.kind) {
        case DrainAction::Kind::wait:
            // The action holds a frame here only if the mailbox was terminated; otherwise the
            // frame is back in the mailbox and this does nothing. The same identifier is used
            // again, so the new wake-up still matches the schedule.
            drop(action.frame);
            scheduleDrain(identifier, action.deadline);
            return;
        case DrainAction::Kind::process:
            present(std::move(*action.frame), action.generation);
            continue; // the next pass finds the mailbox empty, or the frame that came meanwhile
        case DrainAction::Kind::idle:
            return;
        }
    }
}

// The caller holds `m_lock`. A default action means idle, so the early returns end the drain.
WebRTCFrameRenderer::DrainAction WebRTCFrameRenderer::nextDrainAction(std::uint64_t identifier)
{
    State &state = m_state;
    DrainAction action;
    if (!state.drainSchedule.isScheduled || state.drainSchedule.identifier != identifier)
        return action;
    if (state.isFlushing) {
        // A flush leaves the waiting frame in the mailbox; this drain ends without taking it.
        state.drainSchedule.isScheduled = false;
        return action;
    }
    std::optional<PendingFrame> frame = state.mailbox.take();
    if (!frame) {
        // Finding the mailbox empty and clearing the schedule happen under one lock. A frame that
        // arrives just afterwards sees no schedule and starts its own drain; with a gap between
        // the two steps it could be left waiting with nothing to fetch it.
        state.drainSchedule.isScheduled = false;
        return action;
    }
    // Read under the same lock as the frame was taken, so `present` can tell whether anything
    // restarted since.
    action.generation = state.generation;
    // Without a pacer, or without a timestamp of its own, the frame is processed at once.
    if (state.pacer && frame->frame.rtpTimestampKnown) {
        const AdaptiveFramePacer::Frame paced{frame->frame.rtpTimestamp, double(frame->frame.width),
                                              double(frame->frame.height), frame->arrivalTime};
        const AdaptiveFramePacer::Decision decision = state.pacer->presentationDecision(
            paced, uptimeSeconds(), state.pacingSize, state.pendingDeadline);
        if (decision.kind == AdaptiveFramePacer::Decision::Kind::wait) {
            // Frames arriving during the wait replace this one; the schedule stays set, so they
            // need no drain of their own.
            action.kind = DrainAction::Kind::wait;
            action.deadline = decision.time;
            // A terminated mailbox takes nothing back, so the frame is handed to the drain, which
            // records it as dropped.
            if (state.mailbox.isTerminated())
                action.frame = std::move(frame);
            else
                state.mailbox.store(std::move(*frame));
            return action;
        }
    }
    action.kind = DrainAction::Kind::process;
    action.frame = std::move(frame);
    return action;
}

// Runs without the lock held and compares the generation twice: before the format is adopted and
// again just before the enqueue. The early returns record a drop, so a traced frame ends as either
// enqueued or dropped.
void WebRTCFrameRenderer::present(PendingFrame pending, std::uint64_t generation)
{
    const std::optional<VideoFrameTrace> &trace = pending.trace;
    PixelBufferRef pixelBuffer;
    VideoDecoderPath path = VideoDecoderPath::unknown;
    // A null pointer in either buffer kind falls through to the last branch and is logged as an
    // empty buffer.
    if (auto *native = std::get_if<PixelBufferRef>(&pending.frame.buffer); native && *native) {
        pixelBuffer = *native;
        path = VideoDecoderPath::hardware;
    } else if (auto *planar = std::get_if<std::shared_ptr<const I420Buffer>>(&pending.frame.buffer);
               planar && *planar) {
        // The display draws the three planes from the decoder's memory: no conversion, no copy.
        // What this path costs now is the wrap, so that is what the conversion figures count.
        std::uint64_t wrapStart = 0;
        if (trace) {
            m_diagnostics->beginConversion(trace);
            wrapStart = m_diagnostics->uptimeNanoseconds();
        }
        pixelBuffer = I420FrameConverter::present(*planar);
        if (!pixelBuffer) {
            // Ends the interval that `beginConversion` opened; the drop is recorded separately.
            m_diagnostics->endConversionFailed(trace);
            m_diagnostics->recordDrop(trace);
            return;
        }
        m_diagnostics->recordConversion(trace, wrapStart);
        StreamHealthCounters::increment(StreamHealthCounter::softwareDecodedFrames);
        path = VideoDecoderPath::softwareI420;
    } else {
        const auto *unsupported = std::get_if<UnsupportedFrameBuffer>(&pending.frame.buffer);
        const QString typeName = unsupported ? unsupported->typeName : QStringLiteral("empty buffer");
        qCCritical(lcVideo, "[WebRTCFrameRenderer] Unhandled frame type: %s", qUtf8Printable(typeName));
        m_diagnostics->recordDrop(trace);
        return;
    }

    // The format is resolved on a copy, outside the lock. The copy is written back only if the
    // frame is still current, so a refused frame leaves the shared cache unchanged.
    DecodedVideoFormatInspectionCache cache;
    {
        std::lock_guard lock(m_lock);
        cache = m_state.inspectionCache;
    }
    const DecodedVideoFormatInspectionCache::Resolution resolution =
        cache.resolve(pixelBuffer->description(), path);
    if (!resolution.format) {
        m_diagnostics->recordDrop(trace);
        return;
    }

    bool refused = false;
    bool changed = false;
    FormatChanged onFormatChanged;
    std::shared_ptr<VideoFramePresenter> presenter;
    {
        std::lock_guard lock(m_lock);
        State &state = m_state;
        // Read again because the presenter may have been replaced or removed since the drain
        // looked.
        presenter = m_sampleBufferRenderer;
        // A frame taken at generation 4 is refused if a pacing change has since made it 5.
        if (state.isFlushing || state.generation != generation || !presenter) {
            refused = true;
        } else {
            state.inspectionCache = cache;
            const VideoFormatSignature signature = VideoFormatSignature::of(*resolution.format);
            if (state.decodedFormatSignature != signature) {
                // The first format is no change of timing; later ones start the pacing again.
                if (state.decodedFormatSignature && state.pacer)
                    state.pacer->resetTiming();
                state.decodedFormatSignature = signature;
                changed = true;
                // Copied under the lock and called after its release, so the callback may call
                // back into the renderer without deadlocking.
                onFormatChanged = m_onDecodedVideoFormatChanged;
            }
        }
    }
    if (refused) {
        m_diagnostics->recordDrop(trace);
        return;
    }
    if (changed) {
        m_diagnostics->recordDecodedFormat(*resolution.format);
        if (onFormatChanged)
            onFormatChanged(*resolution.format);
    }

    // Stays 0 for an untraced frame, whose steps are not timed.
    std::uint64_t start = 0;
    if (trace) {
        m_diagnostics->beginSampleCreation(trace);
        start = m_diagnostics->uptimeNanoseconds();
    }
    std::optional<VideoSampleBuffer> sample = VideoSampleBuffer::create(pixelBuffer, pixelBuffer->description());
    if (!sample) {
        // Recorded on failure too, so the step begun above also gets its end.
        m_diagnostics->recordSampleCreation(trace, start);
        m_diagnostics->recordDrop(trace);
        return;
    }
    // The drain has already done the waiting that pacing asks for, so the display need not hold
    // the sample back.
    sample->displayImmediately = true;
    m_diagnostics->recordSampleCreation(trace, start);

    if (!presenter->isReadyForMoreMediaData())
        m_diagnostics->recordBackpressure(); // still enqueued: the newest frame is the one to show

    {
        std::lock_guard lock(m_lock);
        // The format callback and the sample creation ran unlocked, so a flush or restart may have
        // come in between. Counting the enqueue under the same lock as this check lets a flush
        // request see that it must wait for it.
        if (m_state.isFlushing || m_state.generation != generation) {
            refused = true;
        } else {
            ++m_state.activeEnqueues;
        }
    }
    if (refused) {
        m_diagnostics->recordDrop(trace);
        return;
    }
    presenter->enqueue(std::move(*sample));
    std::optional<VideoRendererFlushRequest> deferred;
    {
        std::lock_guard lock(m_lock);
        VideoRendererFlushPlan &plan = m_state.flushPlan;
        // The last enqueue to finish starts the flush that was waiting for it: with one enqueue
        // running and a request pending, the count goes from 1 to 0 and the request becomes
        // active. Moving it under the lock means only one thread can pick it up; the flush itself
        // runs after the lock is released.
        if (--m_state.activeEnqueues == 0 && !plan.activeRequest && plan.pendingRequest) {
            plan.activeRequest = plan.pendingRequest;
            plan.pendingRequest.reset();
            deferred = plan.activeRequest;
        }
    }
    m_diagnostics->recordEnqueue(trace);
    if (deferred)
        performFlush(*deferred);
}

void WebRTCFrameRenderer::configurePacing(bool enabled, int frameRate)
{
    std::optional<AdaptiveFramePacer> wanted;
    // A rate of 15 is paced at 30, while 60 stays 60.
    if (enabled)
        wanted.emplace(std::max(30, frameRate));
    std::optional<std::uint64_t> identifier;
    {
        std::lock_guard lock(m_lock);
        State &state = m_state;
        // Asking again for the current setting changes nothing, so the pacer keeps the timing it
        // has built up. The comparison uses the raised rate: going from 15 to 24 is no change, as
        // both give 30.
        const bool changes = wanted.has_value() != state.pacer.has_value() ||
                             (wanted && state.pacer && wanted->frameRate() != state.pacer->frameRate());
        if (!changes)
            return;
        state.pacer = wanted;
        state.pacingSize.reset();
        state.pendingDeadline.reset();
        // A frame already taken under the old pacing is refused by `present`, and an earlier
        // wake-up no longer matches the schedule.
        ++state.generation;
        state.drainSchedule.isScheduled = false;
        // The frame still in the mailbox has just lost its drain, so it gets a new one here;
        // otherwise it would stay until another frame arrived. During a flush no drain is
        // scheduled.
        if (!state.isFlushing && state.mailbox.hasPending()) {
            ++state.drainSchedule.identifier;
            state.drainSchedule.isScheduled = true;
            identifier = state.drainSchedule.identifier;
        }
    }
    if (identifier)
        scheduleDrain(*identifier, std::nullopt);
}

void WebRTCFrameRenderer::requestLayerPerformanceMetrics(std::function<void()> completion)
{
    const std::shared_ptr<VideoFramePresenter> presenter = sampleBufferRenderer();
    if (!presenter) {
        if (completion)
            completion();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        if (m_state.metricsRequestInFlight)
            return;
        // Set before the load begins and with the lock released again, so a presenter that answers
        // within the call neither deadlocks nor has its reset of the flag overwritten.
        m_state.metricsRequestInFlight = true;
    }
    // Weak references, so a load still outstanding keeps neither the diagnostics nor the renderer
    // alive.
    std::weak_ptr<VideoPipelineDiagnostics> weakDiagnostics = m_diagnostics;
    std::weak_ptr<WebRTCFrameRenderer> weakSelf = weak_from_this();
    presenter->loadPerformanceMetrics(
        [weakDiagnostics, weakSelf, completion = std::move(completion)](std::optional<VideoLayerMetrics> metrics) {
            if (metrics) {
                if (auto diagnostics = weakDiagnostics.lock())
                    diagnostics->recordLayerPerformanceMetrics(*metrics);
            }
            // The flag is cleared even when the load brought no figures, and before `completion`
            // runs, so the completion may ask for the next load itself.
            if (auto self = weakSelf.lock()) {
                std::lock_guard lock(self->m_lock);
                self->m_state.metricsRequestInFlight = false;
            }
            if (completion)
                completion();
        });
}

bool WebRTCFrameRenderer::metricsRequestInFlight() const
{
    std::lock_guard lock(m_lock);
    return m_state.metricsRequestInFlight;
}

bool WebRTCFrameRenderer::isFlushing() const
{
    std::lock_guard lock(m_lock);
    return m_state.isFlushing;
}

bool WebRTCFrameRenderer::isTerminated() const
{
    std::lock_guard lock(m_lock);
    return m_state.mailbox.isTerminated();
}

// A paced frame put back until its deadline counts as waiting; one already taken for presenting
// does not.
bool WebRTCFrameRenderer::hasWaitingFrame() const
{
    std::lock_guard lock(m_lock);
    return m_state.mailbox.hasPending();
}

std::uint64_t WebRTCFrameRenderer::generation() const
{
    std::lock_guard lock(m_lock);
    return m_state.generation;
}

std::optional<int> WebRTCFrameRenderer::pacingFrameRate() const
{
    std::lock_guard lock(m_lock);
    if (!m_state.pacer)
        return std::nullopt;
    return m_state.pacer->frameRate();
}

// A copy taken under the lock, so its three requests belong to the same moment.
VideoRendererFlushPlan WebRTCFrameRenderer::flushPlan() const
{
    std::lock_guard lock(m_lock);
    return m_state.flushPlan;
}

} // namespace veltrana
