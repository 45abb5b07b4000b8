/*
 * Runs delayed work through single-shot Qt timers bound to a context object, so the work runs on
 * that object's thread and is dropped if the object dies first.
 */
#include "VeltranaPhone/gfn/input/InputDeadlineScheduler.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace veltrana {

namespace {

class QueueDeadlineScheduler : public InputDeadlineScheduler
{
public:
    explicit QueueDeadlineScheduler(QObject *context) : m_context(context) {}

    void scheduleAfter(std::chrono::nanoseconds delay, std::function<void()> work) override
    {
        if (!m_context)
            return;
        // Rounds up so that work never runs early: 1 ns becomes 1 ms, not 0.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
        QTimer::singleShot(ms, Qt::PreciseTimer, m_context.data(), std::move(work));
    }

private:
    QPointer<QObject> m_context;
};

} // namespace

std::unique_ptr<InputDeadlineScheduler> makeQueueDeadlineScheduler(QObject *queueContext)
{
    return std::make_unique<QueueDeadlineScheduler>(queueContext);
}

} // namespace veltrana
