#pragma once

#include <QPoint>

#include <memory>

namespace veltrana::e2e {

// A mouse and keyboard on the test services' X server, driven through its XTest extension: the
// events arrive at the application exactly as a real device's do, pointer grabs, warps and the
// screen's edge included. Uses its own connection to the server.
class X11TestInput
{
public:
    X11TestInput();
    ~X11TestInput();
    X11TestInput(const X11TestInput &) = delete;
    X11TestInput &operator=(const X11TestInput &) = delete;

    // False without a display or without the XTest extension.
    [[nodiscard]] bool available() const;
    // Every call returns once the server has taken the event.
    void moveTo(QPoint global);
    void moveBy(int dx, int dy);
    // 1 left, 2 middle, 3 right, 4 wheel up, 5 wheel down.
    void button(unsigned int number, bool pressed);
    // `keysym` as X names keys (XK_Control_L ...).
    void key(unsigned long keysym, bool pressed);
    [[nodiscard]] QPoint pointer() const;
    // Gives the keyboard focus to a window of this connection's own, as when the user switches
    // to another application.
    void focusAnotherWindow();
    // Gives it back to an application's window (its X window id), as the window manager would.
    void focusWindow(unsigned long windowId);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace veltrana::e2e
