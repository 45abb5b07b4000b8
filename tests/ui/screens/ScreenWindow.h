#pragma once

#include "tests/support/EventWaiting.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrana::testing {

// One screen in a real window, laid out right to left when the launch language is, with the
// test's objects in its context. Items are found by objectName anywhere in the window, popups
// included.
class ScreenWindow
{
public:
    ScreenWindow(const QString &screen, const QVariantMap &context, QSize size = {900, 700})
    {
        for (auto it = context.constBegin(); it != context.constEnd(); ++it)
            m_view.rootContext()->setContextProperty(it.key(), it.value());
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        m_view.setColor(Qt::black);
        QQmlComponent component(m_view.engine());
        const QString source = QStringLiteral(R"(
import QtQuick
import Veltrana.Theme
import Veltrana.Screens
Item {
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true
    %1
}
)")
                                   .arg(screen);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("file:///veltrana-test/Screen.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        m_root = qobject_cast<QQuickItem *>(component.create(m_view.rootContext()));
        if (!m_root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        m_view.setContent(QUrl(), &component, m_root);
        m_view.resize(size);
        m_view.show();
        m_view.requestActivate();
        EXPECT_TRUE(processEventsUntil([&] { return m_view.isExposed(); }, std::chrono::seconds(5)));
        settle();
    }

    [[nodiscard]] bool ready() const { return m_root != nullptr; }
    [[nodiscard]] QQuickView &view() { return m_view; }
    [[nodiscard]] QQuickItem *root() const { return m_root; }

    // The first shown item of that name, else the first hidden one.
    [[nodiscard]] QQuickItem *find(const QString &name) const { return findBelow(m_view.contentItem(), name); }
    // An item of that name inside the named one.
    [[nodiscard]] QQuickItem *find(const QString &outer, const QString &name) const
    {
        return findBelow(find(outer), name);
    }
    // Waits for an item that a view creates later (a delegate, a popup's content).
    QQuickItem *waitFor(const QString &name)
    {
        QQuickItem *item = nullptr;
        processEventsUntil([&] { return (item = find(name)) != nullptr && item->isVisible(); }, std::chrono::seconds(5));
        EXPECT_TRUE(item) << name.toStdString();
        return item;
    }
    [[nodiscard]] bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible() && item->width() > 0 && item->height() > 0;
    }

    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_TRUE(item);
        // Positioners place their children when the next frame is prepared: aim after one.
        QSignalSpy frames(&m_view, &QQuickWindow::frameSwapped);
        m_view.update();
        frames.wait(1000);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&m_view, button, {}, centre.toPoint());
        settle();
    }
    // A finger on the item's centre for `hold`, then lifted.
    void touch(QQuickItem *item, std::chrono::milliseconds hold = std::chrono::milliseconds(0))
    {
        ASSERT_TRUE(item);
        static QPointingDevice *const screen = QTest::createTouchDevice();
        QSignalSpy frames(&m_view, &QQuickWindow::frameSwapped);
        m_view.update();
        frames.wait(1000);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::touchEvent(&m_view, screen).press(0, centre, &m_view);
        if (hold.count() > 0)
            processEventsFor(hold);
        QTest::touchEvent(&m_view, screen).release(0, centre, &m_view);
        settle();
    }
    // A finger pulls the item down by `distance` in small steps and lets go.
    void pull(QQuickItem *item, int distance)
    {
        ASSERT_TRUE(item);
        static QPointingDevice *const screen = QTest::createTouchDevice();
        QPoint at = item->mapToScene(QPointF(item->width() / 2, 40)).toPoint();
        QTest::touchEvent(&m_view, screen).press(0, at, &m_view);
        for (int step = 0; step < 20; ++step) {
            at.ry() += distance / 20;
            processEventsFor(std::chrono::milliseconds(16));
            QTest::touchEvent(&m_view, screen).move(0, at, &m_view);
        }
        QTest::touchEvent(&m_view, screen).release(0, at, &m_view);
        settle();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&m_view, Qt::Key(key), modifiers);
        settle();
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, &m_view, Qt::Key(c.toUpper().unicode()), c.toLatin1(), {});
        settle();
    }
    [[nodiscard]] QQuickItem *focused() const { return m_view.activeFocusItem(); }

    void settle() { processEventsFor(std::chrono::milliseconds(30)); }

    // Saves the window to the test's output folder, named by the launch language and the platform.
    QImage screenshot(const QString &name, const QString &language)
    {
        settle();
        const QImage shot = m_view.grabWindow();
        EXPECT_FALSE(shot.isNull());
        const QString folder = QStringLiteral(VELTRANA_SCREENS_SCREENSHOT_DIR "/screenshots");
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(name + QLatin1Char('-') + language + QLatin1Char('-')
                                                   + QGuiApplication::platformName() + QStringLiteral(".png"));
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        return shot;
    }

private:
    static void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
    {
        if (!item)
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            collect(child, name, found);
    }
    static QQuickItem *findBelow(QQuickItem *item, const QString &name)
    {
        QList<QQuickItem *> found;
        collect(item, name, found);
        for (QQuickItem *candidate : found) {
            if (candidate->isVisible())
                return candidate;
        }
        return found.isEmpty() ? nullptr : found.first();
    }

    QQuickView m_view;
    QQuickItem *m_root = nullptr;
};

} // namespace veltrana::testing
