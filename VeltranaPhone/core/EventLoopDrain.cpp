#include "VeltranaPhone/core/EventLoopDrain.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QThread>

#include <algorithm>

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

namespace {

QPointer<QObject> &scopeObject()
{
    static QPointer<QObject> scope;
    return scope;
}

} // namespace

QObject *applicationScope()
{
    QPointer<QObject> &scope = scopeObject();
    if (!scope) {
        Q_ASSERT(QCoreApplication::instance());
        scope = new QObject(QCoreApplication::instance());
        scope->setObjectName(QStringLiteral("veltrana.applicationScope"));
    }
    return scope;
}

bool endApplicationScope(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // What the objects already gone cancelled ends first, while the shared objects it may still
    // reach (the store, the clients) live.
    const bool settled = drainEventLoop(limit);
    // Taken out first: a destructor that asks for a shared object gets a new scope, not this one.
    QPointer<QObject> &scope = scopeObject();
    QObject *ending = scope.data();
    scope.clear();
    delete ending;
    const std::chrono::milliseconds left(std::max<qint64>(deadline.remainingTime(), 0));
    return drainEventLoop(left) && settled;
}

EventLoopDrainAtExit::~EventLoopDrainAtExit()
{
    if (!endApplicationScope(m_limit))
        qWarning("[Shutdown] work still running at exit");
}

} // namespace veltrana
