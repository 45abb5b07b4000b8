/*
 * Keeps a flag for touch use that can turn on but not off again. The shared instance starts from
 * the attached devices and otherwise waits, as an event filter, for the first touch; noteTouch()
 * then sets the flag and signals once.
 */
#include "VeltranaPhone/ui/stream/overlay/TouchUse.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputDevice>
#include <QPointer>

#include <algorithm>

namespace veltrana {

namespace {

bool touchscreenAttached()
{
    const QList<const QInputDevice *> devices = QInputDevice::devices();
    return std::any_of(devices.begin(), devices.end(), [](const QInputDevice *device) {
        return device->type() == QInputDevice::DeviceType::TouchScreen;
    });
}

} // namespace

TouchUse::TouchUse(bool inUse, QObject *parent) : QObject(parent), m_inUse(inUse) {}

TouchUse &TouchUse::shared()
{
    // The application owns the instance and deletes it as its child. The QPointer turns null then,
    // so no dangling reference is returned later.
    static QPointer<TouchUse> instance;
    if (!instance) {
        QCoreApplication *application = QCoreApplication::instance();
        instance = new TouchUse(touchscreenAttached(), application);
        if (application)
            application->installEventFilter(instance);
    }
    return *instance;
}

void TouchUse::noteTouch()
{
    if (m_inUse)
        return;
    m_inUse = true;
    Q_EMIT inUseChanged();
}

bool TouchUse::eventFilter(QObject *watched, QEvent *event)
{
    // Only the first touch matters; the filter stays, as cheap as a type comparison.
    if (!m_inUse && event->type() == QEvent::TouchBegin)
        noteTouch();
    return QObject::eventFilter(watched, event);
}

} // namespace veltrana
