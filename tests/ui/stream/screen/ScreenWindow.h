/*
 * Opens the stream screen in a window and gives a test the steps to drive it. open() builds the
 * fake backend, the model and the presenter in that order, each taking ownership of the one
 * before, so lookups and input need it to have run. After that a test changes the fake and calls
 * update(), or sends a click or key to the window, and settle() runs the pending events so that
 * the view has caught up before anything is checked.
 */
#pragma once

#include "VeltranaPhone/ui/stream/screen/StreamScreenPresenter.h"
#include "tests/support/EventWaiting.h"
#include "tests/support/TaskTesting.h"
#include "tests/ui/stream/screen/FakeStreamScreenBackend.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrana::testing {

// The stream screen in a window on the offscreen platform over a fake session side and stream,
// with what a test does to it: find what shows, click, press keys, drive the fake.
struct ScreenWindow
{
    // Owned by the model inside the presenter: null until open(), and valid only as long as that
    // presenter lives.
    FakeStreamScreenBackend *backend = nullptr;
    std::unique_ptr<StreamScreenPresenter> presenter;

    void open(StreamScreenModel::Now now, std::optional<SessionInfo> session = std::nullopt,
              std::unique_ptr<StreamScreenLayers> layers = nullptr, QSize size = {1280, 720})
    {
        auto fake = std::make_unique<FakeStreamScreenBackend>();
        backend = fake.get();
        backend->gameInfo.title = QStringLiteral("Loop Racer");
        backend->session = std::move(session);
        auto model = std::make_unique<StreamScreenModel>(std::move(fake), std::move(now));
        // Has to come before the presenter is made, because the move there leaves model null.
        if (layers)
            model->setLayers(std::move(layers));
        presenter = std::make_unique<StreamScreenPresenter>(std::move(model),
                                                            StreamScreenPresenter::Options{false, size});
        EXPECT_TRUE(presenter->errors().isEmpty()) << presenter->errors().join(u'\n').toStdString();
        EXPECT_TRUE(presenter->open());
        processEventsUntil([&] { return presenter->view().isExposed(); }, std::chrono::seconds(5),
                           std::chrono::milliseconds(10));
        settle();
    }

    StreamScreenModel &model() { return presenter->model(); }
    static void settle() { drainEvents(5); }

    // The item, when it is on screen (it and every parent visible).
    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *item = presenter->find(name);
        return item && item->isVisible() ? item : nullptr;
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = presenter->find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(const QString &name)
    {
        // Layouts place their items when a frame is drawn.
        (void)presenter->view().grabWindow();
        QQuickItem *item = shown(name);
        // A failed ASSERT returns from click() alone. The calling test goes on, so a missing
        // button also shows up in the checks after it.
        ASSERT_TRUE(item) << name.toStdString() << " is not shown";
        ASSERT_TRUE(item->isEnabled()) << name.toStdString() << " is disabled";
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&presenter->view(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    void key(Qt::Key key)
    {
        QTest::keyClick(&presenter->view(), key);
        settle();
    }
    void stream()
    {
        backend->set(StreamState::streaming());
        settle();
    }
    void pressMenu()
    {
        // Presses are counted, not flagged, so a second press differs from the first when update()
        // is called.
        ++backend->menuPresses;
        backend->update();
        settle();
    }
    void requestTextEntry()
    {
        ++backend->textEntryRequests;
        backend->update();
        settle();
    }
};

} // namespace veltrana::testing
