#pragma once

#include "VeltranaPhone/media/VideoFramePresenter.h"

#include <mutex>
#include <vector>

namespace veltrana {

// An in-memory display layer for tests: records enqueues and flushes, completes flushes and
// metric loads only when told to, and lets a test change its status or step into an enqueue.
class FakeVideoFramePresenter final : public VideoFramePresenter
{
public:
    struct FlushCall
    {
        bool removeDisplayedImage = false;
        std::function<void()> completion;
    };

    [[nodiscard]] VideoPresenterStatus status() const override;
    [[nodiscard]] bool requiresFlushToResumeDecoding() const override;
    [[nodiscard]] bool isReadyForMoreMediaData() const override;
    void enqueue(VideoSampleBuffer sample) override;
    void flush(bool removeDisplayedImage, std::function<void()> completion) override;
    void loadPerformanceMetrics(std::function<void(std::optional<VideoLayerMetrics>)> completion) override;
    void setNotifications(Notifications notifications) override;

    void setStatus(VideoPresenterStatus status);
    void setRequiresFlush(bool needsFlush);
    void setReadyForMoreMediaData(bool ready);
    // Runs inside the next enqueues, as if the display were still busy with them.
    void setDuringEnqueue(std::function<void(const VideoSampleBuffer &)> hook);
    // Completes flushes inside flush() itself rather than waiting for completeFlush().
    void setCompletesFlushesAtOnce(bool atOnce);

    [[nodiscard]] std::vector<VideoSampleBuffer> enqueued() const;
    [[nodiscard]] std::size_t enqueuedCount() const;
    [[nodiscard]] std::vector<bool> flushes() const; // removeDisplayedImage of each flush call
    [[nodiscard]] std::size_t openFlushCount() const;
    // Completes the oldest open flush; false when none is open.
    bool completeFlush();
    // Hands out the oldest open flush's completion without running it, to replay it late or twice.
    [[nodiscard]] std::function<void()> takeOpenFlush();
    [[nodiscard]] std::size_t pendingMetricLoads() const;
    bool completeMetricLoad(std::optional<VideoLayerMetrics> metrics);
    [[nodiscard]] Notifications notifications() const;

private:
    mutable std::mutex m_lock;
    VideoPresenterStatus m_status = VideoPresenterStatus::rendering;
    bool m_requiresFlush = false;
    bool m_ready = true;
    bool m_completeAtOnce = false;
    std::function<void(const VideoSampleBuffer &)> m_duringEnqueue;
    std::vector<VideoSampleBuffer> m_enqueued;
    std::vector<bool> m_flushes;
    std::vector<std::function<void()>> m_openFlushes;
    std::vector<std::function<void(std::optional<VideoLayerMetrics>)>> m_metricLoads;
    Notifications m_notifications;
};

} // namespace veltrana
