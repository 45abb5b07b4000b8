#pragma once

#include "VeltranaPhone/media/InputEventHandler.h"
#include "VeltranaPhone/ui/stream/XboxMouseReport.h"

#include <cstdint>
#include <functional>
#include <set>

namespace veltrana::xbox {

struct XboxCloudResponderKeyboardState
{
    std::set<std::uint8_t> forwardedKeys; // keys whose press reached the Xbox runtime
    bool escapeIsPressed = false;
};

struct XboxCloudResponderMouseState
{
    std::uint8_t buttons = 0;
};

// Turns a video surface's events into Xbox keyboard and mouse reports. The Xbox layer is dormant:
// nothing creates this yet, and nothing fills `forwardedKeys`, so key presses send nothing and only
// releases of forwarded keys do. Main thread.
class XboxCloudResponderInputHandler final : public InputEventHandler
{
public:
    static constexpr std::int64_t escapeUsage = 0x29;

    std::function<void()> onMenuPress; // kept for the runtime; no event here calls it
    std::function<void(bool isDown, std::uint8_t usage)> onKeyboardEvent;
    std::function<void(const XboxMouseReport &)> onMouseReport;

    void handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t modifierFlags) override;
    void handleMouseMove(std::int16_t dx, std::int16_t dy) override;
    void handleMouseButton(bool isDown, std::uint8_t button) override;

    [[nodiscard]] XboxCloudResponderKeyboardState &keyboardState() { return m_keyboardState; }
    [[nodiscard]] const XboxCloudResponderMouseState &mouseState() const { return m_mouseState; }

    // The report bit of a surface button number; 0 for numbers the Xbox mouse has no button for.
    [[nodiscard]] static std::uint8_t buttonMask(std::uint8_t button);

private:
    XboxCloudResponderKeyboardState m_keyboardState;
    XboxCloudResponderMouseState m_mouseState;
};

// The declarative wrapper's coordinator of the dormant Xbox surface.
struct XboxVideoSurfaceViewCoordinator
{
    XboxCloudResponderInputHandler inputHandler;
    bool previousShowsOverlay = false;
};

} // namespace veltrana::xbox
