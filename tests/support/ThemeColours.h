#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace veltrana::testing {

// A colour of the app's theme as the screens read it: `Theme.<name>` evaluated in `engine`.
inline QColor themeColour(QQmlEngine &engine, const QString &name)
{
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Veltrana.Theme\nQtObject { property color value: Theme.%1 }")
                          .arg(name)
                          .toUtf8(),
                      QUrl(QStringLiteral("file:///veltrana-test/ThemeColour.qml")));
    const std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object ? object->property("value").value<QColor>() : QColor();
}

// How far apart two colours are, channel by channel (alpha ignored).
inline int colourDistance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Relative luminance, 0 (black) to 1 (white): a light style's control fills sit above 0.7, the
// theme's surfaces below 0.1.
inline double luminance(QColor colour)
{
    return 0.2126 * colour.redF() + 0.7152 * colour.greenF() + 0.0722 * colour.blueF();
}

// Where `item` is drawn in a grab of its window (the grab is in device pixels).
inline QRect drawnRect(const QImage &shot, const QQuickItem &item)
{
    const QRectF scene = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    const qreal ratio = shot.devicePixelRatio();
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect();
}

// The pixel of a grab at `point` of `item` (item coordinates).
inline QColor pixelOf(const QImage &shot, const QQuickItem &item, QPointF point)
{
    const QPoint at = (item.mapToScene(point) * shot.devicePixelRatio()).toPoint();
    return shot.rect().contains(at) ? shot.pixelColor(at) : QColor();
}

// The share of `item`'s pixels in a grab that are within `tolerance` of `colour`.
inline double shareOf(const QImage &shot, const QQuickItem &item, QColor colour, int tolerance = 24)
{
    const QRect rect = drawnRect(shot, item).intersected(shot.rect());
    if (rect.isEmpty())
        return 0;
    int near = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x)
            near += colourDistance(shot.pixelColor(x, y), colour) <= tolerance ? 1 : 0;
    }
    return double(near) / (double(rect.width()) * rect.height());
}

// Writes a grab to `folder` (made when missing) for a person to look at.
inline void saveShot(const QImage &shot, const QString &folder, const QString &name)
{
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

} // namespace veltrana::testing
