/*
 * Looks at the X display from outside the app: grabs the picture, finds a process's windows, asks
 * the window manager to act on them and counts their repaints. Apart from the repaint counting,
 * everything shares one connection opened at construction; without a display these calls return
 * empty results or do nothing. Window facts are read from properties, while requests to close or
 * activate go to the root window as client messages, so they need a window manager to take effect.
 * The repaint watch owns a second connection and closes it when destroyed.
 */
#include "tests/journey/X11Screen.h"

#include <cstring>

// Xlib's macros (None, Bool, Status ...) must not meet Qt's headers: X comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace veltrana::journey {

struct X11Screen::Connection
{
    Display *display = nullptr;
};

X11Screen::X11Screen() : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
}

X11Screen::~X11Screen()
{
    if (m_connection->display)
        XCloseDisplay(m_connection->display);
}

bool X11Screen::available() const
{
    return m_connection->display != nullptr;
}

QSize X11Screen::size() const
{
    // Xlib answers from what it learned on connecting, without asking the server again.
    Display *display = m_connection->display;
    if (!display)
        return {};
    return {DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
}

QImage X11Screen::grab() const
{
    Display *display = m_connection->display;
    if (!display)
        return {};
    const QSize whole = size();
    // Reading the root window includes the visible windows above it, so this is the picture as a
    // person sees it.
    XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, unsigned(whole.width()),
                              unsigned(whole.height()), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage result(whole, QImage::Format_RGB32);
    // The server's 24-bit visual stores pixels as 0x00RRGGBB words, which is Qt's RGB32.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < whole.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        if (direct) {
            // Copied row by row because the server's rows may be padded: 1920 pixels take 7680
            // bytes, but bytes_per_line may be more.
            std::memcpy(line, image->data + std::ptrdiff_t(y) * image->bytes_per_line, std::size_t(whole.width()) * 4);
            // The server leaves the top byte unspecified, while Format_RGB32 expects 0xff there.
            for (int x = 0; x < whole.width(); ++x)
                line[x] |= 0xff000000u;
            continue;
        }
        for (int x = 0; x < whole.width(); ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    return result;
}

namespace {

// Reads the first 32-bit item of a property, be it a number or a window id. A missing property is
// no error to Xlib: the call succeeds with no items, which ends as nullopt here.
std::optional<unsigned long> cardinal(Display *display, Window window, Atom property, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &items, &after, &data)
        != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, hence the unsigned
    // long.
    if (data && items == 1 && format == 32)
        value = *reinterpret_cast<unsigned long *>(data);
    // Xlib allocates a buffer even for a property of zero length, so freeing does not depend on a
    // value having been found.
    if (data)
        XFree(data);
    return value;
}

// The children come in stacking order, lowest first, and windowsOf() keeps that order among
// siblings.
std::vector<Window> childrenOf(Display *display, Window window)
{
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return found;
    found.assign(children, children + count);
    if (children)
        XFree(children);
    return found;
}

void sendToRoot(Display *display, Window window, const char *message, long first, long second = 0)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    // This mask delivers the event to the window manager, which listens on the root for exactly
    // these. XSync only ensures that the server has the message, not that the manager has acted on
    // it.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

} // namespace

std::vector<X11Screen::ShownWindow> X11Screen::windowsOf(pid_t pid) const
{
    std::vector<ShownWindow> shown;
    Display *display = m_connection->display;
    if (!display)
        return shown;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == 0)
        return shown;
    // Returns whether the search may stop at this window. A visible window with any owner ends it,
    // even another process's; one without an owner, such as a frame, returns false and has its
    // children examined.
    const auto consider = [&](Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
            return false;
        const std::optional<unsigned long> owner = cardinal(display, window, pidAtom, XA_CARDINAL);
        if (!owner)
            return false;
        if (pid_t(*owner) != pid)
            return true;
        ShownWindow found;
        found.id = window;
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which may be a frame. A client at
        // (4, 24) in a borderless frame at (100, 50) is at (104, 74) on the screen, and the
        // full-screen test compares screen positions.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        found.geometry = QRect(x, y, attributes.width, attributes.height);
        char *name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            found.title = QString::fromLocal8Bit(name);
            XFree(name);
        }
        shown.push_back(found);
        return true;
    };
    for (const Window top : childrenOf(display, DefaultRootWindow(display))) {
        if (consider(top))
            continue;
        // A window manager's frame holds the client, a level or two down.
        for (const Window inner : childrenOf(display, top)) {
            if (consider(inner))
                continue;
            for (const Window innermost : childrenOf(display, inner))
                consider(innermost);
        }
    }
    return shown;
}

bool X11Screen::windowManagerRunning() const
{
    Display *display = m_connection->display;
    if (!display)
        return false;
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    return check != 0 && cardinal(display, DefaultRootWindow(display), check, XA_WINDOW).has_value();
}

void X11Screen::askToClose(unsigned long window) const
{
    // Source 2: a pager or taskbar, which a window manager obeys at once.
    if (Display *display = m_connection->display)
        sendToRoot(display, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// 0 stands for no display, no such property and no window active alike.
unsigned long X11Screen::activeWindow() const
{
    Display *display = m_connection->display;
    if (!display)
        return 0;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    return active == 0 ? 0 : cardinal(display, DefaultRootWindow(display), active, XA_WINDOW).value_or(0);
}

void X11Screen::minimise(unsigned long window) const
{
    if (Display *display = m_connection->display) {
        XIconifyWindow(display, window, DefaultScreen(display));
        XSync(display, False);
    }
}

// The source comes first and the time second here, the reverse of the close message.
void X11Screen::activate(unsigned long window) const
{
    if (Display *display = m_connection->display)
        sendToRoot(display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

X11Screen::DrawWatch::~DrawWatch()
{
    auto *display = static_cast<Display *>(m_display);
    if (!display)
        return;
    // The damage objects belong to this connection, so they go before it is closed.
    for (const unsigned long damage : m_damages)
        XDamageDestroy(display, damage);
    XCloseDisplay(display);
}

// Returns the running total since the watch began, not the draws since the last call. Paints of
// one window between two calls merge: five repaints with no call in between add 1, so a caller
// after a rate must call often.
int X11Screen::DrawWatch::draws()
{
    auto *display = static_cast<Display *>(m_display);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == m_eventBase + XDamageNotify) {
            const auto *notify = reinterpret_cast<XDamageNotifyEvent *>(&event);
            ++m_draws;
            // Empties the damage. The objects report only the change from empty to non-empty, so
            // without this a window would be counted once and never again.
            XDamageSubtract(display, notify->damage, 0, 0);
        }
    }
    return m_draws;
}

std::unique_ptr<X11Screen::DrawWatch> X11Screen::watchDrawing(const std::vector<unsigned long> &windows) const
{
    // A connection of its own, so that its events meet nobody else's reads.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0;
    // Until the watch takes over the connection, each early return must close it by hand.
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<DrawWatch> watch(new DrawWatch);
    watch->m_display = display;
    watch->m_eventBase = eventBase;
    for (const unsigned long window : windows)
        watch->m_damages.push_back(XDamageCreate(display, window, XDamageReportNonEmpty));
    // A new damage object reports the window's contents once as they stand: that is no draw.
    static_cast<void>(watch->draws());
    // Only the count is reset: draws() has also emptied the damage objects, so the next paint is
    // reported.
    watch->m_draws = 0;
    return watch;
}

} // namespace veltrana::journey
