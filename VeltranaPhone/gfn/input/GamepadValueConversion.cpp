/*
 * Turns one float reading of a controller into the integer snapshot that is sent. Sticks go
 * through the radial dead zone and then the axis conversion, triggers are scaled directly, and
 * buttons are gathered into one bit word.
 */
#include "VeltranaPhone/gfn/input/GamepadValueConversion.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace veltrana {

namespace {
float finiteOrZero(float value)
{
    // Comparisons with NaN are false, so it would slip through the range checks and clamps below
    // into an integer conversion with undefined behaviour.
    return std::isfinite(value) ? value : 0.0f;
}
} // namespace

std::int16_t stickAxisValue(float value)
{
    value = finiteOrZero(value);
    if (value >= 1.0f)
        return 32767;
    if (value < -1.0f)
        return -32768;
    // The two halves scale differently because the signed range is lopsided: 0.5 gives 16383 and
    // -0.5 gives -16384.
    return std::int16_t(value < 0 ? value * 32768.0f : value * 32767.0f);
}

std::uint8_t triggerValue(float value)
{
    return std::uint8_t(std::clamp(finiteOrZero(value), 0.0f, 1.0f) * 255.0f);
}

std::pair<std::int16_t, std::int16_t> applyRadialDeadZone(float x, float y, float deadzone)
{
    x = std::clamp(finiteOrZero(x), -1.0f, 1.0f);
    y = std::clamp(finiteOrZero(y), -1.0f, 1.0f);
    deadzone = finiteOrZero(deadzone);
    const float magnitude = std::sqrt(x * x + y * y);
    // The zero test also covers a negative dead zone, where the comparison alone would let a
    // division by zero through.
    if (magnitude == 0.0f || deadzone >= magnitude)
        return {0, 0};
    // A dead zone of 1 or more never gets here for a magnitude of 1 or less; the diagonal can
    // exceed 1, and then the division must not produce a non-finite scale.
    const float travel = deadzone < 1.0f ? (magnitude - deadzone) / (1.0f - deadzone) : 1.0f;
    // Both axes share one scale, so the direction is kept. With a dead zone of 0.2, the stick at
    // (0.6, 0) has travel 0.4 / 0.8 = 0.5 and comes out at about half deflection.
    const float scale = std::min(travel, 1.0f) / magnitude;
    return {stickAxisValue(x * scale), stickAxisValue(y * scale)};
}

GamepadSnapshot snapshotFromReading(const GameControllerReading &r, bool hasOptionsButton,
                                    bool hasStickButtons, float deadzone)
{
    using namespace gamepadButton;
    std::uint16_t buttons = 0;
    const auto set = [&](bool pressed, std::uint16_t bit) {
        if (pressed)
            buttons |= bit;
    };
    set(r.dpadUp, dpadUp);
    set(r.dpadDown, dpadDown);
    set(r.dpadLeft, dpadLeft);
    set(r.dpadRight, dpadRight);
    set(r.menu, menu);
    set(hasOptionsButton ? r.options : r.menu, options);
    // Without stick buttons both thumb bits stay 0, whatever the reading holds.
    if (hasStickButtons) {
        set(r.leftThumb, leftThumb);
        set(r.rightThumb, rightThumb);
    }
    set(r.leftShoulder, leftShoulder);
    set(r.rightShoulder, rightShoulder);
    set(r.a, a);
    set(r.b, b);
    set(r.x, x);
    set(r.y, y);

    GamepadSnapshot snapshot;
    snapshot.buttons = buttons;
    snapshot.leftTrigger = triggerValue(r.leftTrigger);
    snapshot.rightTrigger = triggerValue(r.rightTrigger);
    std::tie(snapshot.leftStickX, snapshot.leftStickY) =
        applyRadialDeadZone(r.leftStickX, r.leftStickY, deadzone);
    std::tie(snapshot.rightStickX, snapshot.rightStickY) =
        applyRadialDeadZone(r.rightStickX, r.rightStickY, deadzone);
    return snapshot;
}

} // namespace veltrana
