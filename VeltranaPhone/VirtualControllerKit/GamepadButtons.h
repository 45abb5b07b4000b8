/*
 * Wraps a 16-bit mask of held buttons as a small value type that the pad state can copy and
 * compare. The constants take their bits from the input layer, so rawValue() needs no translation
 * before it is sent.
 */
#pragma once

#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"

#include <QStringList>

#include <cstdint>

namespace veltrana {

// A set of held buttons and d-pad directions, in the bit layout the input protocol sends.
class GamepadButtons
{
public:
    static constexpr std::uint16_t dpadUp = gamepadButton::dpadUp;
    static constexpr std::uint16_t dpadDown = gamepadButton::dpadDown;
    static constexpr std::uint16_t dpadLeft = gamepadButton::dpadLeft;
    static constexpr std::uint16_t dpadRight = gamepadButton::dpadRight;
    // The names differ from the input layer here: start is its menu bit and back its options bit.
    static constexpr std::uint16_t start = gamepadButton::menu;
    static constexpr std::uint16_t back = gamepadButton::options;
    static constexpr std::uint16_t leftThumb = gamepadButton::leftThumb;
    static constexpr std::uint16_t rightThumb = gamepadButton::rightThumb;
    static constexpr std::uint16_t leftShoulder = gamepadButton::leftShoulder;
    static constexpr std::uint16_t rightShoulder = gamepadButton::rightShoulder;
    static constexpr std::uint16_t guide = gamepadButton::guide;
    static constexpr std::uint16_t a = gamepadButton::a;
    static constexpr std::uint16_t b = gamepadButton::b;
    static constexpr std::uint16_t x = gamepadButton::x;
    static constexpr std::uint16_t y = gamepadButton::y;

    constexpr GamepadButtons() = default;
    // Explicit, so a plain number does not silently become a set. The raw bits are kept as given.
    constexpr explicit GamepadButtons(std::uint16_t raw) : m_raw(raw) {}

    [[nodiscard]] constexpr std::uint16_t rawValue() const { return m_raw; }
    [[nodiscard]] constexpr bool isEmpty() const { return m_raw == 0; }
    // A mask of several bits must be held in full: 0b0110 does not contain 0b0011. A mask of 0 is
    // always contained.
    [[nodiscard]] constexpr bool contains(std::uint16_t member) const { return (m_raw & member) == member; }
    constexpr void insert(GamepadButtons other) { m_raw = std::uint16_t(m_raw | other.m_raw); }
    constexpr void insert(std::uint16_t member) { m_raw = std::uint16_t(m_raw | member); }
    // The operators widen to int, hence the cast back to 16 bits.
    constexpr void remove(std::uint16_t member) { m_raw = std::uint16_t(m_raw & ~member); }

    // Short names of the members held, in a fixed order: "A", "B", … "Right".
    [[nodiscard]] QStringList labels() const;

    constexpr GamepadButtons operator|(GamepadButtons other) const { return GamepadButtons(std::uint16_t(m_raw | other.m_raw)); }
    constexpr bool operator==(const GamepadButtons &) const = default;

private:
    std::uint16_t m_raw = 0;
};

} // namespace veltrana
