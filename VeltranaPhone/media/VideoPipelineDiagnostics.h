#pragma once

#include "VeltranaPhone/media/VideoPipelineSnapshot.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace veltrana {

// A mark of a frame's journey for performance tools: an interval per frame stage, or an event.
struct VideoSignpost
{
    enum class Kind { begin, end, event };
    Kind kind = Kind::event;
    QString name; // "DecodedFrame", "I420Conversion", "SampleCreation", "RendererFailure", "RendererFlush"
    std::uint64_t id = 0; // the frame's own identifier; 0 for events
    bool operator==(const VideoSignpost &) const = default;
};

// Counts what happens to each decoded frame on its way to the screen, times conversion and sample
// creation, and keeps the layer's metrics as per-interval growth. Any thread; one short lock.
class VideoPipelineDiagnostics
{
public:
    using UptimeNanoseconds = std::function<std::uint64_t()>;
    using SignpostObserver = std::function<void(const VideoSignpost &)>;

    // `uptime` stamps the ends of timed steps; the renderer stamps their starts with the same clock.
    explicit VideoPipelineDiagnostics(UptimeNanoseconds uptime = {});

    [[nodiscard]] static std::uint64_t systemUptimeNanoseconds();
    [[nodiscard]] std::uint64_t uptimeNanoseconds() const { return m_uptime(); }

    // Signposts go to the "VideoPipeline" log at debug level unless an observer takes them.
    void setSignpostObserver(SignpostObserver observer);

    [[nodiscard]] std::optional<VideoFrameTrace> beginFrame();
    void recordEnqueue(const std::optional<VideoFrameTrace> &trace);
    void recordDrop(const std::optional<VideoFrameTrace> &trace);
    void beginConversion(const std::optional<VideoFrameTrace> &trace);
    void endConversionFailed(const std::optional<VideoFrameTrace> &trace);
    void recordConversion(const std::optional<VideoFrameTrace> &trace, std::uint64_t startNanoseconds);
    void beginSampleCreation(const std::optional<VideoFrameTrace> &trace);
    void recordSampleCreation(const std::optional<VideoFrameTrace> &trace, std::uint64_t startNanoseconds);
    void recordBackpressure();
    void recordRendererFailure();
    void recordRendererFlush();
    void recordDecodedFormat(const DecodedVideoFormat &format);
    void recordLayerPerformanceMetrics(const VideoLayerMetrics &metrics);

    // A change starts every counter, sum and baseline again from zero.
    void setEnabled(bool enabled);
    [[nodiscard]] bool isEnabled() const;

    // The closure runs outside the lock on a copy, so a slow reader never holds up the video path.
    void withSnapshot(const std::function<void(const VideoPipelineSnapshot &)> &body) const;
    [[nodiscard]] VideoPipelineSnapshot snapshot() const;

private:
    struct State
    {
        bool isEnabled = false;
        VideoPipelineSnapshot snapshot;
        std::uint64_t conversionNanoseconds = 0;
        std::uint64_t sampleCreationNanoseconds = 0;
        std::int64_t sampleCreationCount = 0;
        std::optional<VideoLayerMetrics> previousAVMetrics;
    };

    enum class TimedStep { conversion, sampleCreation };

    void countIfEnabled(std::int64_t VideoPipelineSnapshot::*counter);
    // Timed only for traced frames, also after diagnostics were switched off.
    void recordTimedStep(const std::optional<VideoFrameTrace> &trace, std::uint64_t startNanoseconds,
                         TimedStep step);
    void mark(VideoSignpost::Kind kind, const char *name, std::uint64_t id) const;

    UptimeNanoseconds m_uptime;
    mutable std::mutex m_lock;
    State m_state;
    std::atomic<std::uint64_t> m_nextSignpostID{1};
    mutable std::mutex m_observerLock;
    SignpostObserver m_observer;
};

} // namespace veltrana
