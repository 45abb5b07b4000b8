#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace veltrana {

// The Windows virtual key and PC set-1 scan code that the server expects for one HID keyboard
// usage. An extended key carries its 0xE0 prefix in the high byte of the scan code (0xE048).
struct CloudKeyboardHIDMapping
{
    std::uint16_t virtualKey = 0;
    std::uint16_t scanCode = 0;

    bool operator==(const CloudKeyboardHIDMapping &) const = default;

    // One fixed table, built on first use from any thread, shared by the key path and the text
    // planner. Usages outside it (F14 and above, the international, language and media keys,
    // everything above Right GUI) have no mapping.
    [[nodiscard]] static const std::map<int, CloudKeyboardHIDMapping> &table();
    [[nodiscard]] static std::optional<CloudKeyboardHIDMapping> lookup(std::int64_t usage);
};

// HID usages that more than one place names.
namespace hidUsage {
inline constexpr int returnKey = 0x28;
inline constexpr int tab = 0x2B;
inline constexpr int space = 0x2C;
inline constexpr int nonUSHash = 0x32;
inline constexpr int nonUSBackslash = 0x64;
inline constexpr int leftShift = 0xE1;
inline constexpr int rightAlt = 0xE6;
} // namespace hidUsage

} // namespace veltrana
