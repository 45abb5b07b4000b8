// A small window on Qt's Wayland platform whose mouse is held by the stream's PointerCapture, as
// the stream window's is: a click captures, Ctrl+Alt gives the pointer back. It says on stdout,
// one line each, what the game would be told, so a test can drive it through a compositor.
#include "VeltranaPhone/ui/stream/PointerCapture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

namespace {

// WAYLAND_DEBUG prints each message in pieces, from Qt's frame-callback thread too, into the pipe
// these lines share: a line written whole in one write, opened by a line break of its own, stands
// on a line of its own even when it lands amid a message of that thread's.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...)
{
    char line[256];
    line[0] = '\n';
    va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(line + 1, sizeof line - 2, format, values);
    va_end(values);
    if (length < 0)
        return;
    const std::size_t end = std::min(std::size_t(length), sizeof line - 3) + 1;
    line[end] = '\n';
    (void)!write(STDOUT_FILENO, line, end + 1);
}

class ProbeWindow : public QRasterWindow
{
public:
    explicit ProbeWindow(bool engageWhenShown)
        : m_engageWhenShown(engageWhenShown),
          m_capture({
              .moved = [](std::int16_t dx, std::int16_t dy) { say("moved %d %d", dx, dy); },
              .button = [](bool pressed, std::uint8_t button) { say("button %s %u", pressed ? "down" : "up", button); },
              .scrolled = [](float notches) { say("scrolled %.2f", double(notches)); },
          })
    {
        // Released however it happens (the key, focus leaving, the compositor), it is said once.
        m_watch.setInterval(10);
        connect(&m_watch, &QTimer::timeout, this, [this] {
            if (m_engaged && !m_capture.isEngaged())
                say("released");
            m_engaged = m_capture.isEngaged();
        });
        m_watch.start();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkGray); }
    void exposeEvent(QExposeEvent *event) override
    {
        QRasterWindow::exposeEvent(event);
        if (!isExposed() || m_shown)
            return;
        m_shown = true;
        say("shown %d %d", width(), height());
        if (m_engageWhenShown)
            engage(QPointF(width() / 2.0, height() / 2.0), Qt::NoButton);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!m_capture.isEngaged())
            engage(event->position(), event->button());
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        say("key %d", event->key());
        if (veltrana::PointerCapture::isReleaseChord(*event))
            m_capture.release();
    }

private:
    void engage(QPointF at, Qt::MouseButton button)
    {
        m_capture.engage(this, QPointF(width() / 2.0, height() / 2.0), at, button);
        m_engaged = m_capture.isEngaged();
        say("engaged locked=%d", m_capture.isLocked() ? 1 : 0);
    }

    bool m_engageWhenShown;
    veltrana::PointerCapture m_capture;
    QTimer m_watch;
    bool m_shown = false;
    bool m_engaged = false;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    say("platform %s", qPrintable(QGuiApplication::platformName()));
    ProbeWindow window(app.arguments().contains(QStringLiteral("--engage-when-shown")));
    window.resize(640, 480);
    window.show();
    // It never outlives a test that forgot it.
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
