#pragma once

#include <QQuickItem>

#include <functional>

namespace veltrana::test {

// Items by objectName through the item tree: Repeater and Loader items hang there, not under
// their QObject parent, so findChild misses them.
inline QList<QQuickItem *> quickItems(QQuickItem *root, const QString &name, bool visibleOnly = false)
{
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == name && (!visibleOnly || item->isVisible()))
            found << item;
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return found;
}

inline QQuickItem *quickItem(QQuickItem *root, const QString &name)
{
    const auto items = quickItems(root, name);
    return items.isEmpty() ? nullptr : items.first();
}

} // namespace veltrana::test
