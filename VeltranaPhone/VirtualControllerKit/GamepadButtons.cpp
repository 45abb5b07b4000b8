/*
 * Turns the held set into display names by testing each table entry against the mask, so the order
 * of the table sets the order of the result. An empty set gives an empty list.
 */
#include "VeltranaPhone/VirtualControllerKit/GamepadButtons.h"

#include <array>
#include <utility>

namespace veltrana {

QStringList GamepadButtons::labels() const
{
    static constexpr std::array<std::pair<std::uint16_t, const char *>, 15> order{{
        {a, "A"}, {b, "B"}, {x, "X"}, {y, "Y"}, {leftShoulder, "LB"}, {rightShoulder, "RB"},
        {back, "View"}, {start, "Menu"}, {guide, "Home"}, {leftThumb, "L3"}, {rightThumb, "R3"},
        {dpadUp, "Up"}, {dpadDown, "Down"}, {dpadLeft, "Left"}, {dpadRight, "Right"},
    }};
    QStringList out;
    for (const auto &[bit, label] : order) {
        if (contains(bit))
            out.append(QString::fromLatin1(label));
    }
    return out;
}

} // namespace veltrana
