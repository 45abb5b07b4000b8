/*
 * Records what a presenter is asked to do and leaves it to the test when the answers come. One
 * mutex guards every field, and the getters return copies, so tests and the code under test may
 * use different threads. Hooks and completions are taken out under the lock but run after it is
 * released: the mutex is not recursive, and a callback that called back into the presenter would
 * deadlock.
 */
#include "VeltranaPhone/media/FakeVideoFramePresenter.h"

namespace veltrana {

VideoPresenterStatus FakeVideoFramePresenter::status() const
{
    std::lock_guard lock(m_lock);
    return m_status;
}

bool FakeVideoFramePresenter::requiresFlushToResumeDecoding() const
{
    std::lock_guard lock(m_lock);
    return m_requiresFlush;
}

bool FakeVideoFramePresenter::isReadyForMoreMediaData() const
{
    std::lock_guard lock(m_lock);
    return m_ready;
}

void FakeVideoFramePresenter::enqueue(VideoSampleBuffer sample)
{
    // The hook is copied, not moved, so it stays set for later enqueues. It runs before the sample
    // is recorded: enqueued() called inside it does not show that sample yet.
    std::function<void(const VideoSampleBuffer &)> hook;
    {
        std::lock_guard lock(m_lock);
        hook = m_duringEnqueue;
    }
    if (hook)
        hook(sample);
    std::lock_guard lock(m_lock);
    m_enqueued.push_back(std::move(sample));
}

void FakeVideoFramePresenter::flush(bool removeDisplayedImage, std::function<void()> completion)
{
    // The call is recorded in either mode and before its completion runs, so a completion already
    // finds it in flushes(). An empty completion still counts as an open flush.
    bool atOnce = false;
    {
        std::lock_guard lock(m_lock);
        m_flushes.push_back(removeDisplayedImage);
        atOnce = m_completeAtOnce;
        if (!atOnce)
            m_openFlushes.push_back(std::move(completion));
    }
    if (atOnce && completion)
        completion();
}

void FakeVideoFramePresenter::loadPerformanceMetrics(
    std::function<void(std::optional<VideoLayerMetrics>)> completion)
{
    std::lock_guard lock(m_lock);
    m_metricLoads.push_back(std::move(completion));
}

void FakeVideoFramePresenter::setNotifications(Notifications notifications)
{
    std::lock_guard lock(m_lock);
    m_notifications = std::move(notifications);
}

void FakeVideoFramePresenter::setStatus(VideoPresenterStatus status)
{
    // Only stores the value; a test that wants the change announced calls the handlers from
    // notifications() itself.
    std::lock_guard lock(m_lock);
    m_status = status;
}

void FakeVideoFramePresenter::setRequiresFlush(bool needsFlush)
{
    std::lock_guard lock(m_lock);
    m_requiresFlush = needsFlush;
}

void FakeVideoFramePresenter::setReadyForMoreMediaData(bool ready)
{
    std::lock_guard lock(m_lock);
    m_ready = ready;
}

void FakeVideoFramePresenter::setDuringEnqueue(std::function<void(const VideoSampleBuffer &)> hook)
{
    std::lock_guard lock(m_lock);
    m_duringEnqueue = std::move(hook);
}

void FakeVideoFramePresenter::setCompletesFlushesAtOnce(bool atOnce)
{
    // Affects later flushes only; those already open still wait for completeFlush() or
    // takeOpenFlush().
    std::lock_guard lock(m_lock);
    m_completeAtOnce = atOnce;
}

std::vector<VideoSampleBuffer> FakeVideoFramePresenter::enqueued() const
{
    std::lock_guard lock(m_lock);
    return m_enqueued;
}

std::size_t FakeVideoFramePresenter::enqueuedCount() const
{
    std::lock_guard lock(m_lock);
    return m_enqueued.size();
}

std::vector<bool> FakeVideoFramePresenter::flushes() const
{
    std::lock_guard lock(m_lock);
    return m_flushes;
}

std::size_t FakeVideoFramePresenter::openFlushCount() const
{
    std::lock_guard lock(m_lock);
    return m_openFlushes.size();
}

bool FakeVideoFramePresenter::completeFlush()
{
    std::function<void()> completion;
    {
        std::lock_guard lock(m_lock);
        if (m_openFlushes.empty())
            return false;
        // Removed before it runs, so a completion that flushes again queues behind the others and
        // does not meet itself at the front.
        completion = std::move(m_openFlushes.front());
        m_openFlushes.erase(m_openFlushes.begin());
    }
    if (completion)
        completion();
    return true;
}

std::function<void()> FakeVideoFramePresenter::takeOpenFlush()
{
    std::lock_guard lock(m_lock);
    // An empty function can also mean a flush that had no completion; openFlushCount() beforehand
    // tells the two apart.
    if (m_openFlushes.empty())
        return {};
    std::function<void()> completion = std::move(m_openFlushes.front());
    m_openFlushes.erase(m_openFlushes.begin());
    return completion;
}

std::size_t FakeVideoFramePresenter::pendingMetricLoads() const
{
    std::lock_guard lock(m_lock);
    return m_metricLoads.size();
}

bool FakeVideoFramePresenter::completeMetricLoad(std::optional<VideoLayerMetrics> metrics)
{
    std::function<void(std::optional<VideoLayerMetrics>)> completion;
    {
        std::lock_guard lock(m_lock);
        if (m_metricLoads.empty())
            return false;
        // Loads are answered in the order they were asked for: with two pending, the first call
        // answers the older and leaves one.
        completion = std::move(m_metricLoads.front());
        m_metricLoads.erase(m_metricLoads.begin());
    }
    completion(metrics);
    return true;
}

VideoFramePresenter::Notifications FakeVideoFramePresenter::notifications() const
{
    std::lock_guard lock(m_lock);
    return m_notifications;
}

} // namespace veltrana
