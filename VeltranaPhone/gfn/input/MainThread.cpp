/*
 * Posts through the application object's event queue, so even a call from the main thread returns
 * before the work runs.
 */
#include "VeltranaPhone/gfn/input/MainThread.h"

#include <QCoreApplication>

namespace veltrana {

void postToMainThread(std::function<void()> work)
{
    if (!work)
        return;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace veltrana
