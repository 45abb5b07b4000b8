#pragma once

#include "VeltranaPhone/VirtualControllerKit/GamepadButtons.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <cstdint>

namespace veltrana {

// One stick position, y positive upwards. Touches give −32767...32767; only the gyro's saturating
// sum reaches −32768.
struct StickValue
{
    std::int16_t x = 0;
    std::int16_t y = 0;

    [[nodiscard]] static constexpr StickValue zero() { return {}; }
    constexpr bool operator==(const StickValue &) const = default;
};

// The whole state of the on-screen pad. The neutral state is the default value.
struct GamepadState
{
    GamepadButtons buttons;
    std::uint8_t leftTrigger = 0;
    std::uint8_t rightTrigger = 0;
    StickValue leftStick;
    StickValue rightStick;

    constexpr bool operator==(const GamepadState &) const = default;

    // The form the input sender takes for its virtual pad.
    [[nodiscard]] constexpr VirtualGamepadState toVirtualGamepadState() const
    {
        return {buttons.rawValue(), leftTrigger, rightTrigger, leftStick.x, leftStick.y, rightStick.x, rightStick.y};
    }
};

} // namespace veltrana
