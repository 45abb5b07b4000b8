#pragma once

#include <cstdint>

namespace veltrana {

// How a video surface hands the user's key, pointer and button events to whatever turns them into
// stream input. Called on the main thread; every call must return at once, so an implementation
// with real work moves it to its own queue.
class InputEventHandler
{
public:
    virtual ~InputEventHandler();

    // `usage` is the HID keyboard usage of the press, `modifierFlags` the platform's modifier bits.
    virtual void handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags) = 0;
    // Relative movement in view points; the surface never reports (0, 0).
    virtual void handleMouseMove(std::int16_t dx, std::int16_t dy) = 0;
    // The surface reports only button 1, the primary button.
    virtual void handleMouseButton(bool isDown, std::uint8_t button) = 0;

    // A real mouse, while the surface holds the pointer: it reports as a mouse device does, with
    // movement whose y points up, buttons 1 left, 2 middle and 3 right, and scroll steps (a
    // negative y scrolls up the page). A handler without a mouse path leaves them be.
    virtual void handleMouseDeviceMoved(float /*deltaX*/, float /*deltaY*/) {}
    virtual void handleMouseDeviceButton(bool /*pressed*/, std::uint8_t /*button*/) {}
    virtual void handleMouseDeviceScroll(float /*x*/, float /*y*/) {}
};

} // namespace veltrana
