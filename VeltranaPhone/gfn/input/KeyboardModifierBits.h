#pragma once

#include <cstdint>

namespace veltrana {

// The platform's key modifier flags, as key events carry them into InputEventHandler.
namespace keyModifierFlag {
inline constexpr std::int64_t capsLock = 0x10000;
inline constexpr std::int64_t shift = 0x20000;
inline constexpr std::int64_t control = 0x40000;
inline constexpr std::int64_t alternate = 0x80000;
inline constexpr std::int64_t command = 0x100000;
inline constexpr std::int64_t numericPad = 0x200000;
} // namespace keyModifierFlag

// The modifier bits of a GFN keyboard packet.
namespace gfnModifier {
inline constexpr std::uint16_t shift = 0x01;
inline constexpr std::uint16_t control = 0x02;
inline constexpr std::uint16_t alt = 0x04;
inline constexpr std::uint16_t meta = 0x08;
} // namespace gfnModifier

// Caps lock and the numeric-pad flag say nothing the server needs: the key itself carries them.
[[nodiscard]] std::uint16_t keyboardModifierBits(std::int64_t modifierFlags);

} // namespace veltrana
