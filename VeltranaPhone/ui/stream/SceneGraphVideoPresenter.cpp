/*
 * Passes pictures from the producing side to the scene graph through a single slot. enqueue()
 * fills the slot and asks for a repaint, and takeForScene() empties it at the next sync and counts
 * the picture as shown. A flush drops the waiting picture and lifts a failure. m_lock guards the
 * shared state, and callbacks run after it is released so that they may call back in.
 */
#include "VeltranaPhone/ui/stream/SceneGraphVideoPresenter.h"

#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"

namespace veltrana {

SceneGraphVideoPresenter::SceneGraphVideoPresenter(QQuickItem *item) : m_item(item) {}

// Failure wins over rendering. A flush clears only the failure, so the status returns to rendering
// if a picture was ever taken.
VideoPresenterStatus SceneGraphVideoPresenter::status() const
{
    std::lock_guard lock(m_lock);
    if (m_failed)
        return VideoPresenterStatus::failed;
    return m_hasMetrics ? VideoPresenterStatus::rendering : VideoPresenterStatus::unknown;
}

bool SceneGraphVideoPresenter::requiresFlushToResumeDecoding() const
{
    return false; // every picture is complete in itself; nothing references an earlier one
}

// This is only advice: enqueue() still accepts a picture when one waits, and replaces it.
bool SceneGraphVideoPresenter::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_lock);
    return !m_queued;
}

void SceneGraphVideoPresenter::enqueue(VideoSampleBuffer sample)
{
    {
        std::lock_guard lock(m_lock);
        if (m_queued)
            ++m_metrics.droppedFrames; // the scene graph never saw it
        m_queued = std::move(sample);
        m_queuedAt = VideoPipelineDiagnostics::systemUptimeNanoseconds();
    }
    requestUpdate();
}

void SceneGraphVideoPresenter::flush(bool removeDisplayedImage, std::function<void()> completion)
{
    {
        std::lock_guard lock(m_lock);
        // A picture discarded here is not counted as dropped.
        m_queued.reset();
        m_failed = false;
        if (removeDisplayedImage)
            m_clearRequested = true;
    }
    if (removeDisplayedImage)
        requestUpdate();
    if (completion)
        completion();
}

void SceneGraphVideoPresenter::loadPerformanceMetrics(
    std::function<void(std::optional<VideoLayerMetrics>)> completion)
{
    std::optional<VideoLayerMetrics> metrics;
    {
        std::lock_guard lock(m_lock);
        if (m_hasMetrics)
            metrics = m_metrics;
    }
    if (completion)
        completion(metrics);
}

void SceneGraphVideoPresenter::setNotifications(Notifications notifications)
{
    std::lock_guard lock(m_lock);
    m_notifications = std::move(notifications);
}

// Both fields can be set, when a clearing flush is followed by a new picture before the sync; the
// clear belongs first.
SceneGraphVideoPresenter::SceneUpdate SceneGraphVideoPresenter::takeForScene(std::uint64_t nowNanoseconds)
{
    std::lock_guard lock(m_lock);
    SceneUpdate update;
    update.clear = std::exchange(m_clearRequested, false);
    if (m_queued) {
        update.sample = std::move(m_queued);
        // Moving from an optional leaves it engaged, so without the reset the slot would still
        // look full.
        m_queued.reset();
        m_hasMetrics = true;
        ++m_metrics.totalFrames;
        // The times are unsigned, so a start later than now would wrap to a huge delay. A wait of
        // 8,000,000 ns adds 0.008 s.
        if (nowNanoseconds > m_queuedAt)
            m_metrics.accumulatedFrameDelaySeconds += double(nowNanoseconds - m_queuedAt) / 1e9;
    }
    return update;
}

void SceneGraphVideoPresenter::reportDisplayFailure()
{
    std::function<void()> failedToDecode;
    {
        std::lock_guard lock(m_lock);
        m_failed = true;
        ++m_metrics.corruptedFrames;
        // Copied under the lock, because setNotifications() may replace it while the callback
        // runs.
        failedToDecode = m_notifications.failedToDecode;
    }
    if (failedToDecode)
        failedToDecode();
}

void SceneGraphVideoPresenter::detach()
{
    std::lock_guard lock(m_lock);
    m_item = nullptr;
}

// Takes m_lock itself, and the mutex is not recursive, so callers must have let go of it.
void SceneGraphVideoPresenter::requestUpdate()
{
    if (m_updatePosted.exchange(true))
        return; // one repaint takes whatever is newest by then
    std::lock_guard lock(m_lock);
    if (!m_item) {
        // No posted call will reset the flag in this case, so it is done here.
        m_updatePosted = false;
        return;
    }
    // Posted under the lock, so detach() returning means no request is on its way; Qt drops
    // events posted to an item that is then deleted.
    QQuickItem *item = m_item;
    QMetaObject::invokeMethod(
        item,
        [this, item] {
            // Reset before update(), so a picture arriving from now on posts a request of its own.
            m_updatePosted = false;
            item->update();
        },
        Qt::QueuedConnection);
}

} // namespace veltrana
