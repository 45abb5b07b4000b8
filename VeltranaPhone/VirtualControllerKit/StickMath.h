#pragma once

#include "VeltranaPhone/VirtualControllerKit/GamepadState.h"

#include <QPointF>

namespace veltrana::stickmath {

// A normalised vector (screen y downwards) as a stick value: each axis −1...1 scaled to 32767 and
// rounded half away from zero, y turned over so that pushing towards the top of the screen is
// positive. Non-finite input gives 0 on that axis.
[[nodiscard]] StickValue stickValue(double x, double y);

// An offset in points within a travel of `travel` points, with a radial dead zone `deadZone`
// (fraction of the travel): the direction of the offset with a length rising linearly from 0 at
// the dead-zone edge to 1 at the full travel, and 1 beyond it.
[[nodiscard]] QPointF applyDeadZone(QPointF offset, double travel, double deadZone);

// The d-pad directions for an offset from the centre of a d-pad of radius `radius`: none within
// radius × deadZone, otherwise one of eight 45° sectors (boundaries go to the diagonal or axis
// with the larger absolute sector number).
[[nodiscard]] GamepadButtons dpadButtons(QPointF offset, double radius, double deadZone);

} // namespace veltrana::stickmath
