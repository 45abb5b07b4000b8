#pragma once

#include <QString>

#include <cstdint>

namespace veltrana {

// What one input packet carries; the numeric value is the tag kept in the packet.
enum class InputPacketCategory : std::uint8_t {
    heartbeat = 0,
    gamepadSnapshot = 1,
    gamepadConnection = 2,
    keyboard = 3,
    mouseButton = 4,
    mouseMove = 5,
    mouseWheel = 6,
    hapticsEnabled = 7,
};

// The case name ("gamepadSnapshot"), which is also the raw value.
[[nodiscard]] QString rawValue(InputPacketCategory category);

} // namespace veltrana
