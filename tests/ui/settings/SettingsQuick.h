/*
 * Loads QML text into a window and drives it with mouse and key events, finding items by name. If
 * loading fails, the constructor records a test failure and leaves root() null, so a test has to
 * check that or a found item before going on. The wait methods keep the event loop running between
 * checks, which lets transitions and pending work advance.
 */
#pragma once

#include "tests/support/EventWaiting.h"
#include "tests/ui/stream/overlay/QuickItems.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace veltrana::test {

// A real window holding one QML scene, shown and exposed, for clicks and keys.
class QuickScene
{
public:
    QuickScene(const QByteArray &qml, const QVariantMap &properties, QSize size = {420, 760})
    {
        // The root item takes the window's size, so the size argument decides the layout.
        m_view.setResizeMode(QQuickView::SizeRootObjectToView);
        QQmlComponent component(m_view.engine());
        // The text comes from qml; the URL names it in error messages and serves as the base for
        // relative paths.
        component.setData(qml, QUrl(QStringLiteral("file:///veltrana-test/Scene.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        m_root = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!m_root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        m_view.setContent(QUrl(), &component, m_root);
        m_view.resize(size);
        m_view.show();
        m_view.requestActivate();
        EXPECT_TRUE(testing::processEventsUntil([&] { return m_view.isExposed(); }, std::chrono::seconds(5),
                                                std::chrono::milliseconds(10)));
    }

    [[nodiscard]] QQuickItem *root() const { return m_root; }
    [[nodiscard]] QQuickView &view() { return m_view; }
    // The first visible item of that name.
    [[nodiscard]] QQuickItem *item(const QString &name) const
    {
        const auto items = quickItems(m_root, name, true);
        return items.isEmpty() ? nullptr : items.first();
    }

    // Waits until an item of that name is visible (pages open with a transition).
    QQuickItem *waitFor(const QString &name, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        // Holds the result of the latest lookup, so a timeout returns null and the caller must
        // check.
        QQuickItem *found = nullptr;
        (void)testing::processEventsUntil([&] { return (found = item(name)) != nullptr; }, timeout,
                                          std::chrono::milliseconds(10));
        return found;
    }
    bool waitGone(const QString &name, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        // A hidden item counts as gone too, because item() looks for visible ones.
        return testing::processEventsUntil([&] { return item(name) == nullptr; }, timeout,
                                           std::chrono::milliseconds(10));
    }
    // Until the stack at the root has finished its page transition.
    void waitIdle()
    {
        const auto stacks = quickItems(m_root, QStringLiteral("settings.stack"));
        // Without a stack the root is asked instead. A missing "busy" property reads as false, so
        // the wait then ends at once.
        QQuickItem *stack = stacks.isEmpty() ? m_root : stacks.first();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !stack->property("busy").toBool(); },
                                                std::chrono::seconds(5), std::chrono::milliseconds(10)));
    }
    void click(QQuickItem *target)
    {
        ASSERT_TRUE(target);
        // A 40 by 20 item at (100, 50) in the window is clicked at (120, 60).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&m_view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    void key(Qt::Key key) { QTest::keyClick(&m_view, key); }
    void settle() { testing::processEventsFor(std::chrono::milliseconds(50)); }
    void shoot(const QString &fileName)
    {
        settle();
        const QImage shot = m_view.grabWindow();
        // The macro must be a string literal, as it is joined to the slash at compile time. The
        // folder has to exist already, since QImage::save() does not create it.
        EXPECT_TRUE(shot.save(QStringLiteral(VELTRANA_SETTINGS_SHOTS "/") + fileName)) << fileName.toStdString();
    }

private:
    QQuickView m_view;
    QQuickItem *m_root = nullptr;
};

} // namespace veltrana::test
