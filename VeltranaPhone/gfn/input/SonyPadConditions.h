#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrana {

// The stream controller asks for Sony pads when the protocol is 3 or later, the game takes
// DualShock controllers and the server's HID device mask has bit 0x4; these read the last two.

// True when the game's controller types include "GAMEPAD" or "DUALSHOCK4_GAMEPAD" (exact match).
[[nodiscard]] bool supportsDualShockController(const std::optional<QStringList> &controllerTypes);

// The value of the first "a=ri.hidDeviceMask:" or "a=x-nv-ri.hidDeviceMask:" line of a session
// description, hexadecimal after "0x"/"0X", else decimal; 0 when absent or not a 32-bit number.
[[nodiscard]] std::uint32_t parseServerHIDDeviceMask(const std::optional<QString> &sessionDescription);

} // namespace veltrana
