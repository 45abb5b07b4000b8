#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QWindow>

namespace veltrana {

// A press and release of the left button at the item's centre, as the pointer's own come.
inline void clickAtCentre(QWindow &window, const QQuickItem &item)
{
    const QPointF at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    const QPointF global = window.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
}

} // namespace veltrana
