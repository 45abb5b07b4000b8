#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>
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
    // The mapped top-level windows of the process `pid` (by the _NET_WM_PID that Qt sets), in
    // the screen's coordinates; under a window manager, the clients inside its frames.
    [[nodiscard]] std::vector<ShownWindow> windowsOf(pid_t pid) const;

    // A window manager that says so (EWMH's _NET_SUPPORTING_WM_CHECK) runs on the screen.
    [[nodiscard]] bool windowManagerRunning() const;
    // What a user asks of the window manager for a window, through the window manager (EWMH
    // client messages to the root window), as a taskbar or a pager does: close it (the window
    // manager then sends the client WM_DELETE_WINDOW), minimise it, and bring it back.
    void askToClose(unsigned long window) const;
    // The window the window manager has made the active one (_NET_ACTIVE_WINDOW), or 0.
    [[nodiscard]] unsigned long activeWindow() const;
    void minimise(unsigned long window) const;
    void activate(unsigned long window) const;

    // Counts what the windows draw from now on: each X DAMAGE report of a window's contents.
    class DrawWatch
    {
    public:
        ~DrawWatch();
        DrawWatch(const DrawWatch &) = delete;
        DrawWatch &operator=(const DrawWatch &) = delete;
        // The reports so far; reads what the server has sent.
        [[nodiscard]] int draws();

    private:
        friend class X11Screen;
        DrawWatch() = default;
        void *m_display = nullptr;
        int m_eventBase = 0;
        std::vector<unsigned long> m_damages;
        int m_draws = 0;
    };
    // Null without the DAMAGE extension.
    [[nodiscard]] std::unique_ptr<DrawWatch> watchDrawing(const std::vector<unsigned long> &windows) const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace veltrana::journey
