#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace veltrana::journey {

// The test services' X server as a person sees it: what is on the screen, and which windows a
// program shows there. Its own connection to the server; nothing is asked of the program.
class X11Screen
{
public:
    X11Screen();
    ~X11Screen();
    X11Screen(const X11Screen &) = delete;
    X11Screen &operator=(const X11Screen &) = delete;

    [[nodiscard]] bool available() const;
    [[nodiscard]] QSize size() const;
    // The whole screen, as its pixels are now.
    [[nodiscard]] QImage grab() const;

    struct ShownWindow
    {
        unsigned long id = 0;
        QRect geometry;
        QString title;
    };
    // The mapped top-level windows of the process `pid` (by the _NET_WM_PID that Qt sets).
    [[nodiscard]] std::vector<ShownWindow> windowsOf(pid_t pid) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace veltrana::journey
