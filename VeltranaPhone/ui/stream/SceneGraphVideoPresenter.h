#pragma once

#include "VeltranaPhone/media/VideoFramePresenter.h"

#include <QQuickItem>

#include <atomic>
#include <mutex>

namespace veltrana {

// The display layer's queue between the frame renderer and the scene graph: it keeps the newest
// enqueued picture until the scene graph takes it at its next sync, and asks the item for a
// repaint. Any thread; completions run on the calling thread before the call returns.
class SceneGraphVideoPresenter final : public VideoFramePresenter
{
public:
    // `item` is asked to update (on its own thread) whenever a picture or a clear waits.
    explicit SceneGraphVideoPresenter(QQuickItem *item);

    [[nodiscard]] VideoPresenterStatus status() const override;
    [[nodiscard]] bool requiresFlushToResumeDecoding() const override;
    [[nodiscard]] bool isReadyForMoreMediaData() const override;
    void enqueue(VideoSampleBuffer sample) override;
    void flush(bool removeDisplayedImage, std::function<void()> completion) override;
    void loadPerformanceMetrics(std::function<void(std::optional<VideoLayerMetrics>)> completion) override;
    void setNotifications(Notifications notifications) override;

    // What the scene graph is to show at this sync: a new picture, a cleared screen, or neither.
    struct SceneUpdate
    {
        std::optional<VideoSampleBuffer> sample;
        bool clear = false;
    };
    [[nodiscard]] SceneUpdate takeForScene(std::uint64_t nowNanoseconds);

    // A picture the GPU could not take: the layer counts as failed until the next flush.
    void reportDisplayFailure();
    // The item is going: no more update requests reach it.
    void detach();

private:
    void requestUpdate();

    mutable std::mutex m_lock;
    QQuickItem *m_item; // cleared by detach() before the item goes
    std::optional<VideoSampleBuffer> m_queued;
    std::uint64_t m_queuedAt = 0;
    bool m_clearRequested = false;
    bool m_failed = false;
    VideoLayerMetrics m_metrics;
    bool m_hasMetrics = false;
    Notifications m_notifications;
    std::atomic<bool> m_updatePosted{false};
};

} // namespace veltrana
