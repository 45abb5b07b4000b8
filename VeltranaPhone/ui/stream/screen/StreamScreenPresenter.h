#pragma once

#include "VeltranaPhone/ui/stream/screen/StreamScreenModel.h"

#include <QImage>

#include <functional>
#include <memory>

class QQuickItem;
class QQuickView;
class QQmlEngine;

namespace veltrana {

// Opens the stream screen with a game: a full-screen window over its model, the one way in for
// the app shell and for tests. The window starts the first attempt when shown and ends the
// attempt when it goes; closed from outside (the window manager's close), it leaves the game as
// the pause menu's Leave Game does. Main thread.
class StreamScreenPresenter
{
public:
    struct Options
    {
        bool fullScreen = true;
        QSize size{1280, 720}; // when not full screen
    };

    explicit StreamScreenPresenter(std::unique_ptr<StreamScreenModel> model, Options options);
    ~StreamScreenPresenter();

    // Shows the window and starts the session; false when the screen's QML did not load.
    bool open();
    // Hides the window and ends the attempt (the screen disappeared).
    void close();

    [[nodiscard]] StreamScreenModel &model() { return *m_model; }
    [[nodiscard]] QQuickView &view() { return *m_view; }
    [[nodiscard]] QQuickItem *root() const;
    // The item of that objectName, or null.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;
    [[nodiscard]] QStringList errors() const { return m_errors; }
    // Closes of the open window that were taken as leaving the game.
    [[nodiscard]] int closeRequests() const { return m_closeRequests; }

private:
    std::unique_ptr<StreamScreenModel> m_model;
    std::unique_ptr<QQuickView> m_view;
    Options m_options;
    QStringList m_errors;
    bool m_open = false;
    int m_closeRequests = 0;
};

} // namespace veltrana
