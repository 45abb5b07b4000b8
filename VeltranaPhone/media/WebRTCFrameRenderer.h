#pragma once

#include "VeltranaPhone/media/AdaptiveFramePacer.h"
#include "VeltranaPhone/media/DecodedVideoFormat.h"
#include "VeltranaPhone/media/FrameRenderQueue.h"
#include "VeltranaPhone/media/I420FrameConverter.h"
#include "VeltranaPhone/media/LatestFrameMailbox.h"
#include "VeltranaPhone/media/RendererVideoFrame.h"
#include "VeltranaPhone/media/VideoFramePresenter.h"
#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"
#include "VeltranaPhone/media/VideoRendererFlushPlan.h"
#include "VeltranaPhone/rtc/MediaTracks.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace veltrana {

// Takes the remote track's decoded frames and puts them on the display layer with the least
// latency: only the newest frame waits, paced when asked; planar pictures are shown from the
// decoder's own memory. Frames arrive on
// the stack's thread and touch only the locked state there; everything heavier runs on the render
// queue, and nothing is called out while the state lock is held.
class WebRTCFrameRenderer final : public rtc::VideoSink,
                                  public std::enable_shared_from_this<WebRTCFrameRenderer>
{
public:
    using FormatChanged = std::function<void(const DecodedVideoFormat &)>;

    // Without a queue the renderer makes its own "com.brenhallow.Veltrana2.video-frame-renderer" thread.
    [[nodiscard]] static std::shared_ptr<WebRTCFrameRenderer>
    create(std::shared_ptr<VideoPipelineDiagnostics> diagnostics,
           std::shared_ptr<FrameRenderQueue> renderQueue = {});

    WebRTCFrameRenderer(std::shared_ptr<VideoPipelineDiagnostics> diagnostics,
                        std::shared_ptr<FrameRenderQueue> renderQueue); // use create()

    void setSampleBufferRenderer(std::shared_ptr<VideoFramePresenter> presenter);
    [[nodiscard]] std::shared_ptr<VideoFramePresenter> sampleBufferRenderer() const;
    // Called on the render queue whenever the decoded format's signature changes.
    void setOnDecodedVideoFormatChanged(FormatChanged callback);
    [[nodiscard]] const std::shared_ptr<VideoPipelineDiagnostics> &diagnostics() const { return m_diagnostics; }

    // The stack's sink: any thread, never blocks.
    void onFrame(const rtc::VideoFrame &frame) override;
    void renderFrame(std::optional<RendererVideoFrame> frame);
    void setSize(int, int) {}

    // Main thread. Paces at max(30, frameRate) when enabled.
    void configurePacing(bool enabled, int frameRate);
    void requestFlush(bool preservingDisplayedImage, bool countsAsFailure);
    void recoverIfRendererFailed();
    // For good: every later frame is dropped, later flushes and shutdowns do nothing.
    void shutdown();
    // One load at a time: a call while one is outstanding is ignored, its completion never runs.
    void requestLayerPerformanceMetrics(std::function<void()> completion);

    [[nodiscard]] bool metricsRequestInFlight() const;
    [[nodiscard]] bool isFlushing() const;
    [[nodiscard]] bool isTerminated() const;
    [[nodiscard]] bool hasWaitingFrame() const;
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::optional<int> pacingFrameRate() const;
    [[nodiscard]] VideoRendererFlushPlan flushPlan() const;

private:
    struct PendingFrame
    {
        RendererVideoFrame frame;
        std::optional<VideoFrameTrace> trace;
        double arrivalTime = 0;
    };

    struct DrainSchedule
    {
        bool isScheduled = false;
        std::uint64_t identifier = 0;
    };

    struct State
    {
        DecodedVideoFormatInspectionCache inspectionCache;
        std::optional<VideoFormatSignature> decodedFormatSignature;
        LatestFrameMailbox<PendingFrame> mailbox;
        DrainSchedule drainSchedule;
        bool isFlushing = false;
        std::uint64_t generation = 0;
        bool metricsRequestInFlight = false;
        int activeEnqueues = 0;
        VideoRendererFlushPlan flushPlan;
        std::optional<AdaptiveFramePacer> pacer;
        std::optional<PacingSize> pacingSize;
        std::optional<double> pendingDeadline;
    };

    struct ArrivalOutcome
    {
        std::optional<PendingFrame> dropped;
        std::optional<std::uint64_t> drainIdentifier;
    };

    struct DrainAction
    {
        enum class Kind { wait, process, idle };
        Kind kind = Kind::idle;
        double deadline = 0;
        std::optional<PendingFrame> frame; // the frame to process, or one dropped on the way
        std::uint64_t generation = 0;
    };

    [[nodiscard]] double uptimeSeconds() const;
    [[nodiscard]] static bool needsFlush(const VideoFramePresenter &presenter);

    ArrivalOutcome storeArrival(PendingFrame frame);
    void scheduleDrain(std::uint64_t identifier, std::optional<double> deadline);
    void drain(std::uint64_t identifier);
    DrainAction nextDrainAction(std::uint64_t identifier);
    void present(PendingFrame frame, std::uint64_t generation);
    void drop(const std::optional<PendingFrame> &frame);

    void resetTimingForFlush();
    void performFlush(VideoRendererFlushRequest request);
    void flushDidComplete(VideoRendererFlushRequest request);
    // Under the lock once the active flush is done: the follow-up to run, or the end of flushing.
    std::optional<VideoRendererFlushRequest> finishActiveFlush();

    std::shared_ptr<VideoPipelineDiagnostics> m_diagnostics;
    std::shared_ptr<FrameRenderQueue> m_renderQueue;

    mutable std::mutex m_lock;
    State m_state;
    std::shared_ptr<VideoFramePresenter> m_sampleBufferRenderer;
    FormatChanged m_onDecodedVideoFormatChanged;
};

} // namespace veltrana
