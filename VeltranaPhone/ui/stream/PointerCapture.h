#pragma once

#include "VeltranaPhone/gfn/input/RelativePointerTracker.h"
#include "VeltranaPhone/ui/stream/PointerLock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

class QKeyEvent;

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace veltrana {

// Holds a stream window's pointer for a game. While engaged the cursor is hidden and every
// motion, button and wheel step in the window goes to the handlers instead of the scene. Where
// the platform lets the application put the pointer back (X11), the window grabs the pointer and
// warps it to the centre whenever it strays, so motion goes on at the screen's edge. Where it
// cannot (Wayland), the display server's pointer lock holds the pointer still and its raw motion
// is what counts; with neither, motion is followed only while the pointer is over the window.
// Focus leaving the window, or the display server ending the lock, ends the capture. Main thread.
class PointerCapture : public QObject
{
public:
    struct Handlers
    {
        // Whole pixels in the window's orientation (y down).
        std::function<void(std::int16_t dx, std::int16_t dy)> moved;
        // 1 left, 2 middle, 3 right.
        std::function<void(bool pressed, std::uint8_t button)> button;
        // Wheel notches, positive away from the user; whole thirds of a notch.
        std::function<void(float notches)> scrolled;
    };
    // Puts the pointer at a position in the window's coordinates.
    using Warp = std::function<void(QWindow &window, QPoint position)>;

    explicit PointerCapture(Handlers handlers, QObject *parent = nullptr);
    ~PointerCapture() override;

    // X11 can warp; Wayland and the headless platforms' own rules decide elsewhere.
    [[nodiscard]] static bool platformCanWarp();
    // QCursor::setPos on the window's screen.
    [[nodiscard]] static Warp cursorWarp();
    // None: the pointer is followed without being put back.
    void setWarp(Warp warp) { m_warp = std::move(warp); }
    // Used where there is no warp; by default the Wayland platform's, where the app runs on it.
    void setPointerLock(std::unique_ptr<PointerLock> lock);

    // `centre` and `position` (where the pointer is) in window coordinates; `pressed` is the
    // button of the click that engages, reported as held.
    void engage(QWindow *window, QPointF centre, QPointF position, Qt::MouseButton pressed = Qt::NoButton);
    // Buttons still held are reported released, so nothing stays down in the game.
    void release();
    [[nodiscard]] bool isEngaged() const { return m_window != nullptr; }
    [[nodiscard]] bool isWarping() const { return isEngaged() && bool(m_warp); }
    // Engaged with the motion coming from a pointer lock rather than the pointer's positions.
    [[nodiscard]] bool isLocked() const { return isEngaged() && m_locked; }

    [[nodiscard]] static std::uint8_t buttonNumber(Qt::MouseButton button);
    // Ctrl+Alt, in either order: the keys that give the pointer back to the desktop.
    [[nodiscard]] static bool isReleaseChord(const QKeyEvent &press);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Wheel angle units per whole step the server takes: a notch (120) is three steps.
    static constexpr int angleUnitsPerStep = 40;

    void follow(QPointF position);
    void moveBy(double dx, double dy);
    [[nodiscard]] PointerLock::Events lockEvents();
    void changeButton(Qt::MouseButton button, bool pressed);
    void scroll(int angleDelta);

    Handlers m_handlers;
    Warp m_warp;
    QPointer<QWindow> m_window;
    QPoint m_centre;
    RelativePointerTracker m_tracker;
    std::set<std::uint8_t> m_heldButtons;
    int m_wheelRemainder = 0;
    bool m_grabbed = false;
    std::unique_ptr<PointerLock> m_lock;
    bool m_locked = false;
    // The fractions of a pixel a lock's motion has not yet sent.
    double m_restX = 0;
    double m_restY = 0;
    bool m_compressedMotion = true;
    QMetaObject::Connection m_activeWatch;
};

} // namespace veltrana
