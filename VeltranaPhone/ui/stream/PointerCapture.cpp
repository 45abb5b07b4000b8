/*
 * Turns a window's mouse input into relative motion, button edges and wheel steps for the
 * handlers. engage() installs an event filter and picks one of three motion sources: warping with
 * a grab, a pointer lock, or plain positions. Positions go through follow() and the tracker, while
 * a lock's raw motion goes through moveBy(). release() undoes whatever engage() set up, including
 * application-wide settings, and is reached from focus loss, the lock ending, a lock being
 * replaced and the destructor.
 */
#include "VeltranaPhone/ui/stream/PointerCapture.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/ui/stream/WaylandPointerLock.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrana {

namespace {

// Fingers on a touch screen stay touches even while the mouse is held.
bool fromPointer(const QInputEvent &event)
{
    // An event that names no device counts as the mouse.
    const QInputDevice *device = event.device();
    return !device || device->type() != QInputDevice::DeviceType::TouchScreen;
}

} // namespace

// Outside X11 the warp stays empty, and an empty warp is what sends engage() down the lock or
// plain-following path.
PointerCapture::PointerCapture(Handlers handlers, QObject *parent)
    : QObject(parent), m_handlers(std::move(handlers)), m_warp(platformCanWarp() ? cursorWarp() : Warp{}),
      m_lock(WaylandPointerLock::forApplication())
{
}

PointerCapture::~PointerCapture()
{
    release();
}

bool PointerCapture::platformCanWarp()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void PointerCapture::setPointerLock(std::unique_ptr<PointerLock> lock)
{
    if (m_locked)
        release(); // the old lock's events would come on
    m_lock = std::move(lock);
}

PointerCapture::Warp PointerCapture::cursorWarp()
{
    return [](QWindow &window, QPoint position) {
        QCursor::setPos(window.screen(), window.mapToGlobal(position));
    };
}

std::uint8_t PointerCapture::buttonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0; // the server knows only these three
    }
}

// The key just pressed is one half of the chord and the modifiers already held are the other,
// hence the two cases.
bool PointerCapture::isReleaseChord(const QKeyEvent &press)
{
    const Qt::KeyboardModifiers mods = press.modifiers();
    return (press.key() == Qt::Key_Alt && mods.testFlag(Qt::ControlModifier)) ||
           (press.key() == Qt::Key_Control && mods.testFlag(Qt::AltModifier));
}

// Calling this again for the same window skips the setup and only renews the centre, the grab or
// lock, and the tracker's starting point. Another window releases the first one before taking
// over.
void PointerCapture::engage(QWindow *window, QPointF centre, QPointF position, Qt::MouseButton pressed)
{
    if (!window)
        return;
    if (m_window != window) {
        release();
        m_window = window;
        window->installEventFilter(this);
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
        // Every position counts: a move merged into the warp's echo would be lost.
        m_compressedMotion = QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents);
        // The attribute applies to the whole application, so the value saved above is put back by
        // release().
        QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
        // Switching away (Alt+Tab, another window taking focus) gives the pointer back.
        m_activeWatch = connect(window, &QWindow::activeChanged, this, [this] {
            if (m_window && !m_window->isActive())
                release();
        });
    }
    m_centre = centre.toPoint();
    if (m_warp) {
        m_grabbed = window->setMouseGrabEnabled(true);
        // A quarter of the window's shorter side, at least one pixel: 1920 by 1080 gives 270.
        const double margin = std::max(1.0, std::min(window->width(), window->height()) / 4.0);
        m_tracker.capture(m_centre, position, margin);
        follow(position);
    } else {
        // Starts tracking afresh from this position; the result of the move is discarded, so
        // engaging does not itself report motion.
        m_tracker.release();
        (void)m_tracker.move(position);
        if (!m_locked && m_lock)
            m_locked = m_lock->lock(*window, lockEvents());
        if (!m_locked)
            qCDebug(lcInput, "[PointerCapture] No pointer lock: motion is followed over the window");
    }
    // Last, so that the handler hears of the click once the capture is in place.
    if (pressed != Qt::NoButton)
        changeButton(pressed, true);
}

void PointerCapture::release()
{
    if (!m_window)
        return;
    // Clearing m_window first makes a nested call, from a handler or the lock's end, return at the
    // check above instead of undoing everything twice.
    const QPointer<QWindow> window = std::exchange(m_window, nullptr);
    disconnect(m_activeWatch);
    window->removeEventFilter(this);
    if (m_grabbed)
        window->setMouseGrabEnabled(false);
    m_grabbed = false;
    if (std::exchange(m_locked, false))
        m_lock->unlock();
    // A leftover fraction must not shift the first motion of the next capture.
    m_restX = m_restY = 0;
    QGuiApplication::restoreOverrideCursor();
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, m_compressedMotion);
    m_tracker.release();
    m_wheelRemainder = 0;
    // The set is emptied before the handlers run, so the loop walks its own copy whatever they do.
    for (std::uint8_t button : std::exchange(m_heldButtons, {}))
        if (m_handlers.button)
            m_handlers.button(false, button);
}

void PointerCapture::follow(QPointF position)
{
    // The handler may release the capture, which is why m_window is tested again before warping.
    if (const auto delta = m_tracker.move(position); delta && m_handlers.moved)
        m_handlers.moved(delta->first, delta->second);
    if (m_window && m_warp && m_tracker.needsWarp()) {
        // The tracker is told before the cursor moves, so it already expects the warp when the
        // resulting move event arrives.
        m_tracker.warpRequested();
        m_warp(*m_window, m_centre);
    }
}

PointerLock::Events PointerCapture::lockEvents()
{
    return {
        .locked = {},
        // The compositor gave the pointer to someone else: the game no longer has it.
        .unlocked = [this] { release(); },
        .moved = [this](double dx, double dy) { moveBy(dx, dy); },
    };
}

// Example: two motions of 0.6 send nothing, then 1 with 0.2 kept. Negative motion works the same
// way, since truncation goes toward zero.
void PointerCapture::moveBy(double dx, double dy)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    // Whole pixels go now; the fractions add up, so slow motion is not lost to rounding.
    constexpr double limit = std::numeric_limits<std::int16_t>::max();
    // The clamp keeps the later cast within 16 bits; motion beyond it is dropped, so 40000 is sent
    // as 32767 with no remainder.
    const double x = std::clamp(m_restX + dx, -limit, limit);
    const double y = std::clamp(m_restY + dy, -limit, limit);
    const double wholeX = std::trunc(x);
    const double wholeY = std::trunc(y);
    m_restX = x - wholeX;
    m_restY = y - wholeY;
    if ((wholeX != 0 || wholeY != 0) && m_handlers.moved)
        m_handlers.moved(std::int16_t(wholeX), std::int16_t(wholeY));
}

// m_heldButtons decides what counts as an edge, and release() uses it to let go of whatever is
// still down.
void PointerCapture::changeButton(Qt::MouseButton button, bool pressed)
{
    const std::uint8_t number = buttonNumber(button);
    if (number == 0)
        return;
    // An edge is reported once; a release without its press (pressed before the capture) is not.
    const bool changed = pressed ? m_heldButtons.insert(number).second : m_heldButtons.erase(number) > 0;
    if (changed && m_handlers.button)
        m_handlers.button(pressed, number);
}

// Adds up angles until they make whole steps. An angle of 50 gives one step, reported as a third
// of a notch, and leaves 10; a full notch of 120 gives three steps, reported as 1.0.
void PointerCapture::scroll(int angleDelta)
{
    m_wheelRemainder += angleDelta;
    const int steps = m_wheelRemainder / angleUnitsPerStep; // toward zero: the rest waits
    m_wheelRemainder -= steps * angleUnitsPerStep;
    if (steps != 0 && m_handlers.scrolled)
        m_handlers.scrolled(float(steps) / 3.0f);
}

// Returning true keeps an event from the scene; returning false lets it through, as for touches.
bool PointerCapture::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!fromPointer(*mouse))
            return false;
        if (!m_locked) // a lock's own motion counts instead
            follow(mouse->scenePosition());
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!fromPointer(*mouse))
            return false;
        // Motion up to the click is reported first, so the game sees the button change at the
        // right place.
        if (!m_locked)
            follow(mouse->scenePosition());
        changeButton(mouse->button(), event->type() == QEvent::MouseButtonPress);
        return true;
    }
    case QEvent::MouseButtonDblClick:
        return fromPointer(*static_cast<QMouseEvent *>(event)); // its press came on its own
    case QEvent::Wheel: {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Only vertical scrolling is passed on, but the event is consumed either way.
        scroll(wheel->angleDelta().y());
        return true;
    }
    case QEvent::Leave:
        // Only without warping can the pointer leave; it comes back somewhere else.
        if (!m_warp)
            m_tracker.forgetPosition();
        return false;
    default:
        return false;
    }
}

} // namespace veltrana
