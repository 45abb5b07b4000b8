/*
 * Turns finger offsets and vectors into stick axes and d-pad bits without keeping state;
 * stickValue and dpadButtons turn y over, while applyDeadZone keeps the screen's direction.
 */
#include "VeltranaPhone/VirtualControllerKit/StickMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace veltrana::stickmath {

namespace {
constexpr double full = 32767;

// Needs v within −1...1 to fit the type; 0.5 gives 16383.5 and rounds to 16384.
std::int16_t scaled(double v) { return std::int16_t(std::round(v * full)); }
} // namespace

StickValue stickValue(double x, double y)
{
    StickValue out;
    if (std::isfinite(x))
        out.x = x <= -1 ? std::int16_t(-32767) : scaled(std::min(x, 1.0));
    if (std::isfinite(y))
        out.y = y <= -1 ? std::int16_t(32767) : (y > 1 ? std::int16_t(-32767) : scaled(-y));
    return out;
}

QPointF applyDeadZone(QPointF offset, double travel, double deadZone)
{
    if (travel <= 0)
        return {};
    const double nx = offset.x() / travel;
    const double ny = offset.y() / travel;
    const double r = std::hypot(nx, ny);
    if (deadZone >= r || r <= 0)
        return {};
    // With a dead zone of 0.12, an offset at 0.56 of the travel gives 0.44 / 0.88 = 0.5.
    const double m = (std::min(r, 1.0) - deadZone) / (1 - deadZone);
    return {nx / r * m, ny / r * m};
}

GamepadButtons dpadButtons(QPointF offset, double radius, double deadZone)
{
    // Negated so that a NaN offset also gives no direction.
    if (!(std::hypot(offset.x(), offset.y()) > radius * deadZone))
        return {};
    const double angle = std::atan2(-offset.y(), offset.x());
    const long sector = std::lround(angle / (std::numbers::pi / 4));
    // Sectors run from −4 to 4 and wrap to 0...7: straight down is −2 and becomes 6, and both ends
    // mean left, 4.
    const long i = ((sector + 8) % 8 + 8) % 8;
    using B = GamepadButtons;
    static constexpr std::array<std::uint16_t, 8> directions{
        B::dpadRight,
        B::dpadUp | B::dpadRight,
        B::dpadUp,
        B::dpadUp | B::dpadLeft,
        B::dpadLeft,
        B::dpadDown | B::dpadLeft,
        B::dpadDown,
        B::dpadDown | B::dpadRight,
    };
    return GamepadButtons(directions[std::size_t(i)]);
}

} // namespace veltrana::stickmath
