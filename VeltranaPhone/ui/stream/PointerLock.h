#pragma once

#include <functional>

class QWindow;

namespace veltrana {

// A display server's own way of holding the pointer still over a window and reporting how the
// mouse moves, where the application cannot warp the pointer itself (Wayland). Main thread.
class PointerLock
{
public:
    struct Events
    {
        // The pointer is held; from here on it cannot leave the window.
        std::function<void()> locked;
        // The display server let the pointer go (another window took it): the lock is over.
        std::function<void()> unlocked;
        // Raw motion in window pixels (y down), before pointer acceleration; fractions included.
        std::function<void(double dx, double dy)> moved;
    };

    virtual ~PointerLock() = default;
    // False where the window cannot be locked; the events come until `unlock`.
    [[nodiscard]] virtual bool lock(QWindow &window, Events events) = 0;
    // Safe to call when not locked, and from inside `unlocked`.
    virtual void unlock() = 0;
};

} // namespace veltrana
