#include "VeltranaPhone/core/Worker.h"

#include <QCoreApplication>
#include <QPointer>

namespace veltrana {

SerialQueue::SerialQueue(const QString &name) : m_context(new QObject)
{
    m_thread.setObjectName(name);
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SerialQueue::~SerialQueue()
{
    if (QCoreApplication::closingDown()) {
        // The application object is being destroyed: from now on no event reaches the queue's
        // thread, so a queued quit would never arrive and the wait below would last forever.
        // Work not yet run could not run any more either.
        const QPointer<QObject> context(m_context);
        m_thread.quit();
        m_thread.wait();
        // Nor is the deferred delete posted when the thread finished ever delivered; the thread
        // has ended, so nothing else touches the context any more.
        delete context.data();
        return;
    }
    // Work already dispatched runs first: the quit is queued behind it.
    QMetaObject::invokeMethod(m_context, [this] { m_thread.quit(); }, Qt::QueuedConnection);
    m_thread.wait();
}

} // namespace veltrana
