#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QWindow>

namespace veltrana {

// The first item of that name, by the visual tree: a Loader's or a Repeater's items need not be
// QObject children of the item they sit in. With `shownOnly`, only one that shows with every
// parent; without, also a row under a pushed page, which keeps its state.
inline QQuickItem *findItem(QQuickItem *item, const QString &name, bool shownOnly)
{
    if (!item || (shownOnly && !item->isVisible()))
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name, shownOnly))
            return found;
    }
    return nullptr;
}

inline QQuickItem *findVisibleItem(QQuickItem *item, const QString &name)
{
    return findItem(item, name, true);
}

inline QQuickItem *findAnyItem(QQuickItem *item, const QString &name)
{
    return findItem(item, name, false);
}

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
