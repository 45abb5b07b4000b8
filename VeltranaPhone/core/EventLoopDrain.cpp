#include "VeltranaPhone/core/EventLoopDrain.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

namespace veltrana {

bool drainEventLoop(std::chrono::milliseconds limit)
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher)
        return true;
    const QDeadlineTimer deadline(limit);
    while (!deadline.hasExpired()) {
        // Outside any running loop a deferred delete waits for a loop that never comes; these
        // are delivered by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return true;
    }
    return false;
}

} // namespace veltrana

namespace veltrana {

EventLoopDrainAtExit::~EventLoopDrainAtExit()
{
    if (!drainEventLoop(m_limit))
        qWarning("[Shutdown] work still running at exit");
}

} // namespace veltrana
