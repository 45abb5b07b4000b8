/*
 * Translates platform modifier flags to packet bits one by one, so combinations add up: Shift with
 * Command, 0x120000, gives 0x01 | 0x08 = 0x09.
 */
#include "VeltranaPhone/gfn/input/KeyboardModifierBits.h"

namespace veltrana {

std::uint16_t keyboardModifierBits(std::int64_t flags)
{
    std::uint16_t bits = 0;
    if (flags & keyModifierFlag::shift)
        bits |= gfnModifier::shift;
    if (flags & keyModifierFlag::control)
        bits |= gfnModifier::control;
    if (flags & keyModifierFlag::alternate)
        bits |= gfnModifier::alt;
    if (flags & keyModifierFlag::command)
        bits |= gfnModifier::meta;
    return bits;
}

} // namespace veltrana
