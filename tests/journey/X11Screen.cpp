#include "tests/journey/X11Screen.h"

#include <cstring>

// Xlib's macros (None, Bool, Status ...) must not meet Qt's headers: X comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
            std::memcpy(line, image->data + std::ptrdiff_t(y) * image->bytes_per_line, std::size_t(whole.width()) * 4);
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

std::vector<X11Screen::ShownWindow> X11Screen::windowsOf(pid_t pid) const
{
    std::vector<ShownWindow> shown;
    Display *display = m_connection->display;
    if (!display)
        return shown;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == 0)
        return shown;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) != Success)
            continue;
        const bool ours = data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long *>(data)) == pid;
        if (data)
            XFree(data);
        if (!ours)
            continue;
        ShownWindow window;
        window.id = children[i];
        window.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            window.title = QString::fromLocal8Bit(name);
            XFree(name);
        }
        shown.push_back(window);
    }
    if (children)
        XFree(children);
    return shown;
}

} // namespace veltrana::journey
