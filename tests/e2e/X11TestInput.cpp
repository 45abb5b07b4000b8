/*
 * Injects pointer and key events into an X server over a private Xlib connection, and moves
 * keyboard focus between windows. The constructor opens the display and looks for XTest; without a
 * display every operation does nothing, while event injection also needs the extension. Each
 * request ends with XSync, which flushes it and waits until the server has processed it, so a test
 * can act on the result next.
 */
#include "tests/e2e/X11TestInput.h"

// Xlib's macros (None, Bool, Status ...) must not meet Qt's headers: X comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veltrana::e2e {

struct X11TestInput::Connection
{
    Display *display = nullptr;
    bool xtest = false;
    // Created on the first focusAnotherWindow() call and reused afterwards; 0 means not yet
    // created.
    Window other = 0;
};

X11TestInput::X11TestInput() : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
    if (!m_connection->display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_connection->xtest = XTestQueryExtension(m_connection->display, &eventBase, &errorBase, &major, &minor);
}

X11TestInput::~X11TestInput()
{
    if (!m_connection->display)
        return;
    if (m_connection->other)
        XDestroyWindow(m_connection->display, m_connection->other);
    XCloseDisplay(m_connection->display);
}

void X11TestInput::focusAnotherWindow()
{
    Display *display = m_connection->display;
    if (!display)
        return;
    if (!m_connection->other) {
        m_connection->other = XCreateSimpleWindow(display, DefaultRootWindow(display), 1000, 600, 50, 50, 0, 0, 0);
        // Selected before mapping, or the MapNotify awaited below would never be delivered.
        XSelectInput(display, m_connection->other, StructureNotifyMask);
        XMapWindow(display, m_connection->other);
        // Focus may go only to a window that is viewable.
        XEvent event;
        // XNextEvent flushes the requests above and blocks; other structure events are read and
        // dropped until the window is mapped.
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
    }
    XSetInputFocus(display, m_connection->other, RevertToPointerRoot, CurrentTime);
    // False keeps events already queued on this connection instead of discarding them.
    XSync(display, False);
}

bool X11TestInput::available() const
{
    return m_connection->display && m_connection->xtest;
}

void X11TestInput::moveTo(QPoint global)
{
    if (!available())
        return;
    // Screen -1 means the one the pointer is on, with x and y counted from its root window's
    // corner.
    XTestFakeMotionEvent(m_connection->display, -1, global.x(), global.y(), CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::moveBy(int dx, int dy)
{
    if (!available())
        return;
    XTestFakeRelativeMotionEvent(m_connection->display, dx, dy, CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::button(unsigned int number, bool pressed)
{
    if (!available())
        return;
    XTestFakeButtonEvent(m_connection->display, number, pressed ? True : False, CurrentTime);
    XSync(m_connection->display, False);
}

void X11TestInput::key(unsigned long keysym, bool pressed)
{
    if (!available())
        return;
    // Only the key itself is sent, without modifiers: on a usual layout XK_a and XK_A give the
    // same key code, so a capital needs Shift pressed separately. Code 0 means no key carries the
    // symbol, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(m_connection->display, KeySym(keysym));
    if (code == 0)
        return;
    XTestFakeKeyEvent(m_connection->display, code, pressed ? True : False, CurrentTime);
    XSync(m_connection->display, False);
}

// Needs only the display, not XTest, as focus is a core X request.
void X11TestInput::focusWindow(unsigned long windowId)
{
    if (!m_connection->display)
        return;
    // With the server's own time: a request stamped earlier than the last focus change is ignored.
    XSetInputFocus(m_connection->display, Window(windowId), RevertToPointerRoot, CurrentTime);
    XSync(m_connection->display, False);
}

// Root-window coordinates, comparable with those given to moveTo(). Without a display the result
// is (0, 0), which is also a real position.
QPoint X11TestInput::pointer() const
{
    if (!m_connection->display)
        return {};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(m_connection->display, DefaultRootWindow(m_connection->display), &root, &child, &rootX, &rootY,
                  &windowX, &windowY, &mask);
    return {rootX, rootY};
}

} // namespace veltrana::e2e
