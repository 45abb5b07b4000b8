#include "VeltranaPhone/media/SerialFrameRenderQueue.h"

#include "VeltranaPhone/media/VideoPipelineDiagnostics.h"

#include <QCoreApplication>
#include <QTimer>

namespace veltrana {

SerialFrameRenderQueue::SerialFrameRenderQueue()
    : m_queue(std::make_unique<SerialQueue>(QString::fromLatin1(queueName)))
{
}

SerialFrameRenderQueue::~SerialFrameRenderQueue()
{
    // The last owner can let go from inside a block on the queue itself; a thread cannot wait for
    // its own end, so the queue is then stopped from the application's thread instead.
    if (m_queue->isCurrent() && QCoreApplication::instance()) {
        std::shared_ptr<SerialQueue> queue(std::move(m_queue));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [queue] {}, Qt::QueuedConnection);
    }
}

std::uint64_t SerialFrameRenderQueue::uptimeNanoseconds() const
{
    return VideoPipelineDiagnostics::systemUptimeNanoseconds();
}

void SerialFrameRenderQueue::dispatch(std::function<void()> work)
{
    m_queue->dispatch(std::move(work));
}

void SerialFrameRenderQueue::dispatchAt(std::uint64_t deadlineNanoseconds, std::function<void()> work)
{
    const std::uint64_t now = uptimeNanoseconds();
    if (deadlineNanoseconds <= now) {
        dispatch(std::move(work));
        return;
    }
    // Pacing waits are under one frame interval; a millisecond timer rounded up never shows a
    // frame before its deadline, and the pacer's own arithmetic keeps the spacing.
    const auto delayMs = int((deadlineNanoseconds - now + 999'999) / 1'000'000);
    QObject *context = m_queue->context();
    m_queue->dispatch([context, delayMs, work = std::move(work)]() mutable {
        QTimer::singleShot(delayMs, Qt::PreciseTimer, context, std::move(work));
    });
}

} // namespace veltrana
