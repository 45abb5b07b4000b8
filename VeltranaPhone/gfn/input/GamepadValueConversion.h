#pragma once

#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"
#include "VeltranaPhone/platform/gamepad/GameControllerReading.h"

#include <cstdint>
#include <utility>

namespace veltrana {

// Device values become wire integers here. Devices can report NaN or infinity; such a value is
// dropped (read as rest) and every value is clamped before it is converted, so no float-to-integer
// conversion ever sees a value outside its target's range.

// -1...1 to signed 16 bits (1 gives 32767, -1 gives -32768), truncated toward zero.
[[nodiscard]] std::int16_t stickAxisValue(float value);
// 0...1 to 0...255, truncated toward zero.
[[nodiscard]] std::uint8_t triggerValue(float value);
// The radial dead zone: inside it the stick rests; outside, the remaining travel is rescaled so
// the stick still reaches full deflection.
[[nodiscard]] std::pair<std::int16_t, std::int16_t> applyRadialDeadZone(float x, float y, float deadzone);

// The snapshot (bitmap 0) of one read of a controller. A pad without an options button sets the
// options bit with menu, so the server's back/menu pair still works.
[[nodiscard]] GamepadSnapshot snapshotFromReading(const GameControllerReading &reading,
                                                  bool hasOptionsButton, bool hasStickButtons,
                                                  float deadzone);

} // namespace veltrana
