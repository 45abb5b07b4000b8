/*
 * Counts and times the steps a decoded frame goes through and marks them as begin and end
 * signposts. A frame gets a trace from beginFrame while diagnostics are on; conversion and sample
 * creation may follow, and recordEnqueue or recordDrop closes the frame's interval. Without a
 * trace the per-frame marks and timings are skipped. Counters and sums share m_lock, the observer
 * has its own lock, and marks are sent with m_lock released.
 */
#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/media/VideoFrameStatistics.h"

#include <algorithm>
#include <chrono>

namespace veltrana {

// An empty clock falls back to the steady one. Start times given to the record methods must come
// from this same clock, because they are subtracted from its reading.
VideoPipelineDiagnostics::VideoPipelineDiagnostics(UptimeNanoseconds uptime)
    : m_uptime(uptime ? std::move(uptime) : UptimeNanoseconds(&systemUptimeNanoseconds))
{
}

std::uint64_t VideoPipelineDiagnostics::systemUptimeNanoseconds()
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

void VideoPipelineDiagnostics::setSignpostObserver(SignpostObserver observer)
{
    std::lock_guard lock(m_observerLock);
    m_observer = std::move(observer);
}

void VideoPipelineDiagnostics::mark(VideoSignpost::Kind kind, const char *name, std::uint64_t id) const
{
    // The observer is copied under its lock and called after release, so it may itself replace the
    // observer without deadlock. A mark already under way can still reach the old one.
    SignpostObserver observer;
    {
        std::lock_guard lock(m_observerLock);
        observer = m_observer;
    }
    const VideoSignpost signpost{kind, QString::fromLatin1(name), id};
    if (observer) {
        observer(signpost);
        return;
    }
    // Indexed by the enumerator's value, so the order must follow VideoSignpost::Kind.
    static const char *const kinds[] = {"begin", "end", "event"};
    qCDebug(lcVideoPipeline, "%s %s %llu", kinds[int(kind)], name, static_cast<unsigned long long>(id));
}

void VideoPipelineDiagnostics::countIfEnabled(std::int64_t VideoPipelineSnapshot::*counter)
{
    // The switch is read and the counter raised under one lock, so setEnabled cannot reset the
    // state in between.
    std::lock_guard lock(m_lock);
    if (m_state.isEnabled)
        ++(m_state.snapshot.*counter);
}

std::optional<VideoFrameTrace> VideoPipelineDiagnostics::beginFrame()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_state.isEnabled)
            return std::nullopt;
        ++m_state.snapshot.callbackFrames;
    }
    // The atomic increment gives each frame its own id even when several threads begin frames at
    // once.
    const VideoFrameTrace trace{m_nextSignpostID.fetch_add(1)};
    mark(VideoSignpost::Kind::begin, "DecodedFrame", trace.signpostID);
    return trace;
}

void VideoPipelineDiagnostics::recordEnqueue(const std::optional<VideoFrameTrace> &trace)
{
    // The count follows the switch as it is now, the mark follows the trace. A frame begun before
    // diagnostics were turned off still closes its interval but is not counted.
    countIfEnabled(&VideoPipelineSnapshot::enqueuedFrames);
    if (trace)
        mark(VideoSignpost::Kind::end, "DecodedFrame", trace->signpostID);
}

void VideoPipelineDiagnostics::recordDrop(const std::optional<VideoFrameTrace> &trace)
{
    VideoFrameStatistics::recordDrop(); // the statistics count drops whether diagnostics are on or not
    countIfEnabled(&VideoPipelineSnapshot::droppedFrames);
    if (trace)
        mark(VideoSignpost::Kind::end, "DecodedFrame", trace->signpostID);
}

void VideoPipelineDiagnostics::beginConversion(const std::optional<VideoFrameTrace> &trace)
{
    if (trace)
        mark(VideoSignpost::Kind::begin, "I420Conversion", trace->signpostID);
}

// Closes the interval without touching the count or the sum, so failed conversions leave the
// average alone.
void VideoPipelineDiagnostics::endConversionFailed(const std::optional<VideoFrameTrace> &trace)
{
    if (trace)
        mark(VideoSignpost::Kind::end, "I420Conversion", trace->signpostID);
}

void VideoPipelineDiagnostics::recordTimedStep(const std::optional<VideoFrameTrace> &trace,
                                               std::uint64_t startNanoseconds, TimedStep step)
{
    if (!trace)
        return;
    const std::uint64_t now = m_uptime();
    // The values are unsigned: a start later than now would wrap to a huge time, so it counts as
    // 0.
    const std::uint64_t elapsed = now > startNanoseconds ? now - startNanoseconds : 0;
    {
        std::lock_guard lock(m_lock);
        VideoPipelineSnapshot &snapshot = m_state.snapshot;
        if (step == TimedStep::conversion) {
            ++snapshot.softwareConvertedFrames;
            m_state.conversionNanoseconds += elapsed;
            // Worked out from the totals each time, which avoids rounding drift: 3 ms and 5 ms
            // give 8,000,000 ns / 2 / 1e6 = 4 ms. The count was raised just above, so it is at
            // least 1 here.
            snapshot.averageConversionMs =
                double(m_state.conversionNanoseconds) / double(snapshot.softwareConvertedFrames) / 1e6;
        } else {
            ++m_state.sampleCreationCount;
            m_state.sampleCreationNanoseconds += elapsed;
            snapshot.averageSampleCreationMs =
                double(m_state.sampleCreationNanoseconds) / double(m_state.sampleCreationCount) / 1e6;
        }
    }
    // The name must match the one the begin mark used, with the same id, for the two to pair up.
    mark(VideoSignpost::Kind::end, step == TimedStep::conversion ? "I420Conversion" : "SampleCreation",
         trace->signpostID);
}

void VideoPipelineDiagnostics::recordConversion(const std::optional<VideoFrameTrace> &trace,
                                                std::uint64_t startNanoseconds)
{
    recordTimedStep(trace, startNanoseconds, TimedStep::conversion);
}

void VideoPipelineDiagnostics::beginSampleCreation(const std::optional<VideoFrameTrace> &trace)
{
    if (trace)
        mark(VideoSignpost::Kind::begin, "SampleCreation", trace->signpostID);
}

void VideoPipelineDiagnostics::recordSampleCreation(const std::optional<VideoFrameTrace> &trace,
                                                    std::uint64_t startNanoseconds)
{
    recordTimedStep(trace, startNanoseconds, TimedStep::sampleCreation);
}

void VideoPipelineDiagnostics::recordBackpressure()
{
    countIfEnabled(&VideoPipelineSnapshot::backpressureEvents);
}

void VideoPipelineDiagnostics::recordRendererFailure()
{
    countIfEnabled(&VideoPipelineSnapshot::rendererFailures);
    // Id 0 ties the event to no particular frame. It is sent even while diagnostics are off; only
    // the counter depends on the switch.
    mark(VideoSignpost::Kind::event, "RendererFailure", 0);
}

void VideoPipelineDiagnostics::recordRendererFlush()
{
    countIfEnabled(&VideoPipelineSnapshot::rendererFlushes);
    mark(VideoSignpost::Kind::event, "RendererFlush", 0);
}

void VideoPipelineDiagnostics::recordDecodedFormat(const DecodedVideoFormat &format)
{
    std::lock_guard lock(m_lock);
    // Stored whether diagnostics are on or off, though a change of the switch clears it with the
    // rest.
    m_state.snapshot.decodedVideoFormat = format;
}

void VideoPipelineDiagnostics::recordLayerPerformanceMetrics(const VideoLayerMetrics &metrics)
{
    std::lock_guard lock(m_lock);
    if (!m_state.isEnabled)
        return;
    VideoPipelineSnapshot &snapshot = m_state.snapshot;
    // The snapshot holds the growth since the previous report, not the layer's own totals: 1000
    // frames and then 1060 give 60. If the layer then restarts and reports 20, the result is 0,
    // and the next report is measured from 20.
    if (const auto &previous = m_state.previousAVMetrics) {
        // A new layer or a reset by the system makes the counters go down: that is no negative growth.
        snapshot.avTotalFrames = std::max<std::int64_t>(0, metrics.totalFrames - previous->totalFrames);
        snapshot.avDroppedFrames = std::max<std::int64_t>(0, metrics.droppedFrames - previous->droppedFrames);
        snapshot.avCorruptedFrames =
            std::max<std::int64_t>(0, metrics.corruptedFrames - previous->corruptedFrames);
        snapshot.avAccumulatedFrameDelayMs =
            std::max(0.0, metrics.accumulatedFrameDelaySeconds - previous->accumulatedFrameDelaySeconds) * 1000;
    } else {
        // The first report only sets the baseline, as there is nothing yet to compare it with.
        snapshot.avTotalFrames = snapshot.avDroppedFrames = snapshot.avCorruptedFrames = 0;
        snapshot.avAccumulatedFrameDelayMs = 0;
    }
    m_state.previousAVMetrics = metrics;
}

void VideoPipelineDiagnostics::setEnabled(bool enabled)
{
    std::lock_guard lock(m_lock);
    if (m_state.isEnabled == enabled)
        return;
    // Turning diagnostics on or off clears the counters, the time sums and the layer baseline
    // together; setting the value it already has keeps them. Signpost ids live outside this state
    // and run on.
    m_state = State{};
    m_state.isEnabled = enabled;
}

bool VideoPipelineDiagnostics::isEnabled() const
{
    std::lock_guard lock(m_lock);
    return m_state.isEnabled;
}

void VideoPipelineDiagnostics::withSnapshot(const std::function<void(const VideoPipelineSnapshot &)> &body) const
{
    // The body works on a copy with no lock held, so it may take its time or call back into this
    // object.
    const VideoPipelineSnapshot copy = snapshot();
    body(copy);
}

VideoPipelineSnapshot VideoPipelineDiagnostics::snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_state.snapshot;
}

} // namespace veltrana
