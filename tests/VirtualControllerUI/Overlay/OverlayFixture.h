#pragma once

#include "VeltranaPhone/VirtualControllerUI/Overlay/ControllerViewModel.h"
#include "tests/VirtualControllerUI/ControllerModelFixture.h"
#include "tests/support/EventWaiting.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace veltrana::test {

// The overlay and the editor's tool bar over a model, in a window the size of a phone's landscape
// screen, with a touch screen to press on.
class OverlayTest : public ControllerModelTest
{
protected:
    static constexpr QSize canvas{852, 393};

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *overlay = nullptr;
    QQuickItem *editBar = nullptr;
    // Qt keeps every device it registers for the life of the process, so the tests share one.
    QPointingDevice *touchscreen = sharedTouchscreen();

    static QPointingDevice *sharedTouchscreen()
    {
        static QPointingDevice *const device = QTest::createTouchDevice();
        return device;
    }

    void TearDown() override
    {
        // The items go before the model they point at.
        window.reset();
    }

    // An item of the module made from a one-line source, with the model as its required property.
    QQuickItem *create(const QByteArray &type, QQuickItem *parent)
    {
        QQmlComponent component(&engine);
        component.setData("import Veltrana.VirtualController\n" + type + " {}\n", QUrl::fromLocalFile(QStringLiteral("/overlay-test.qml")));
        if (!component.isReady())
            qFatal("status %d: %s", int(component.status()), qPrintable(component.errorString()));
        QObject *object = component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model.get())}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        if (!object)
            qFatal("status %d: %s", int(component.status()), qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item)
            return nullptr;
        item->setParent(parent);
        item->setParentItem(parent);
        item->setSize(parent->size());
        return item;
    }

    void show(QSize size = canvas, bool withEditBar = true)
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        window->setColor(Qt::black);
        window->contentItem()->setSize(size);
        overlay = create("ControllerOverlay", window->contentItem());
        if (withEditBar) {
            editBar = create("EditBar", window->contentItem());
            editBar->setZ(1);
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    [[nodiscard]] ControllerViewModel *overlayView() const
    {
        return overlay->property("view").value<ControllerViewModel *>();
    }

    // Walks the visual tree (items made by loaders and repeaters need not be QObject children);
    // of several items of one name, the first visible one wins.
    [[nodiscard]] static QQuickItem *findIn(QQuickItem *root, const QString &name)
    {
        QQuickItem *hidden = nullptr;
        QQuickItem *found = findIn(root, name, hidden);
        return found ? found : hidden;
    }

    [[nodiscard]] static QQuickItem *findIn(QQuickItem *root, const QString &name, QQuickItem *&hidden)
    {
        if (!root)
            return nullptr;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name) {
                if (child->isVisible())
                    return child;
                if (!hidden)
                    hidden = child;
            }
            if (QQuickItem *found = findIn(child, name, hidden))
                return found;
        }
        return nullptr;
    }

    [[nodiscard]] QQuickItem *find(const QString &name) const { return findIn(window->contentItem(), name); }

    [[nodiscard]] QQuickItem *controlItem(const QUuid &id) const
    {
        return find(QStringLiteral("control_") + id.toString(QUuid::WithoutBraces));
    }

    [[nodiscard]] const ControlElement *element(const QUuid &id) const { return model->layout().element(id); }

    [[nodiscard]] QPointF sceneCentre(const QString &name) const
    {
        QQuickItem *item = find(name);
        EXPECT_NE(item, nullptr) << name.toStdString();
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)) : QPointF();
    }

    void click(const QString &name)
    {
        nextFrame(); // layouts place their items when a frame is prepared
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneCentre(name).toPoint());
    }

    // Qt Quick holds touch moves back until the next frame prepares. The first swap to come may
    // be of a frame already prepared before the event arrived (a loaded machine shows it), so
    // this waits for the one after it.
    void nextFrame()
    {
        for (int frame = 0; frame < 2; ++frame) {
            QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
            window->update();
            EXPECT_TRUE(swapped.wait(2000));
        }
    }

    [[nodiscard]] GamepadState lastState() const
    {
        const auto states = sink.states();
        return states.empty() ? GamepadState{} : states.back();
    }
};

} // namespace veltrana::test
