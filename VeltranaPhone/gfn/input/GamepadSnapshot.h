#pragma once

#include <cstdint>

namespace veltrana {

// Bits of the 16-bit button word (the XInput gamepad layout), shared by snapshots, the on-screen
// pad and the text-input trigger mask.
namespace gamepadButton {
inline constexpr std::uint16_t dpadUp = 0x0001;
inline constexpr std::uint16_t dpadDown = 0x0002;
inline constexpr std::uint16_t dpadLeft = 0x0004;
inline constexpr std::uint16_t dpadRight = 0x0008;
inline constexpr std::uint16_t menu = 0x0010;
inline constexpr std::uint16_t options = 0x0020;
inline constexpr std::uint16_t leftThumb = 0x0040;
inline constexpr std::uint16_t rightThumb = 0x0080;
inline constexpr std::uint16_t leftShoulder = 0x0100;
inline constexpr std::uint16_t rightShoulder = 0x0200;
inline constexpr std::uint16_t guide = 0x0400;
inline constexpr std::uint16_t a = 0x1000;
inline constexpr std::uint16_t b = 0x2000;
inline constexpr std::uint16_t x = 0x4000;
inline constexpr std::uint16_t y = 0x8000;
} // namespace gamepadButton

// The state of one slot as it is sent. A neutral snapshot has every field 0 but the bitmap.
struct GamepadSnapshot
{
    std::uint16_t buttons = 0;
    std::uint8_t leftTrigger = 0;
    std::uint8_t rightTrigger = 0;
    std::int16_t leftStickX = 0;
    std::int16_t leftStickY = 0;
    std::int16_t rightStickX = 0;
    std::int16_t rightStickY = 0;
    // Connected-pad bitmap: slot s contributes (1 << s) | (1 << (s + 8)).
    std::uint16_t bitmap = 0;

    [[nodiscard]] bool analogAtRest() const
    {
        return leftTrigger == 0 && rightTrigger == 0 && leftStickX == 0 && leftStickY == 0
            && rightStickX == 0 && rightStickY == 0;
    }

    bool operator==(const GamepadSnapshot &) const = default;
};

// The on-screen pad as the stream screen hands it over; its values go into snapshots unchanged.
struct VirtualGamepadState
{
    std::uint16_t buttons = 0;
    std::uint8_t leftTrigger = 0;
    std::uint8_t rightTrigger = 0;
    std::int16_t leftStickX = 0;
    std::int16_t leftStickY = 0;
    std::int16_t rightStickX = 0;
    std::int16_t rightStickY = 0;

    bool operator==(const VirtualGamepadState &) const = default;
};

// The on-screen pad's values as a snapshot carrying `bitmap`.
[[nodiscard]] constexpr GamepadSnapshot snapshotOf(const VirtualGamepadState &v, std::uint16_t bitmap)
{
    return {v.buttons, v.leftTrigger, v.rightTrigger, v.leftStickX, v.leftStickY, v.rightStickX,
            v.rightStickY, bitmap};
}

// The bitmap bits of one slot (0...3).
[[nodiscard]] constexpr std::uint16_t slotBitmapBits(int slot)
{
    return std::uint16_t((1u << slot) | (1u << (slot + 8)));
}

} // namespace veltrana
