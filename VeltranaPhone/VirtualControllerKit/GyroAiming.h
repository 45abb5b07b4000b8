#pragma once

#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"
#include "VeltranaPhone/VirtualControllerKit/GamepadState.h"

#include <deque>
#include <optional>
#include <utility>

namespace veltrana {

// A vector in the device's axes: x to the right, y up along the screen, z out of the screen.
struct MotionVector
{
    double x = 0;
    double y = 0;
    double z = 0;

    [[nodiscard]] double dot(const MotionVector &o) const { return x * o.x + y * o.y + z * o.z; }
    [[nodiscard]] MotionVector cross(const MotionVector &o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    [[nodiscard]] double length() const;

    bool operator==(const MotionVector &) const = default;
};

// The player's reference axes in device coordinates, learnt from gravity: the device edge that
// points up in the player's view, and the screen normal on the player's side.
struct GyroFrame
{
    std::optional<MotionVector> up;
    std::optional<MotionVector> towardPlayer;

    // `magnitude` is the length of `gravity`. `up` follows the device when it is turned over from
    // one landscape side to the other, never into portrait.
    void update(const MotionVector &gravity, double magnitude);
    void reset() { *this = {}; }
};

// Damps small rates: below 2°/s the input is fully smoothed over the last 8 samples, above 5°/s it
// passes directly, linearly in between.
class GyroSmoother
{
public:
    static constexpr std::size_t windowSize = 8;

    std::pair<double, double> smooth(double x, double y);
    void reset() { m_window.clear(); }
    [[nodiscard]] std::size_t size() const { return m_window.size(); }

private:
    std::deque<std::pair<double, double>> m_window;
};

namespace gyroaiming {

// (yaw, pitch) in degrees per second for one motion sample: rotation rate in radians per second,
// gravity in g. Zero while gravity is unusable (0.1 g or less) or the frame is not learnt yet.
[[nodiscard]] std::pair<double, double> rates(const MotionVector &rotationRate, const MotionVector &gravity, GyroFrame &frame);

// The pointer delta for smoothed rates over `dt` seconds: 8 units per degree at sensitivity 1.
[[nodiscard]] std::pair<double, double> mouseDelta(const GyroSettings &settings, double yaw, double pitch, double dt);

// Right-stick deflection: nothing below 0.75°/s, then 0.12 of full rising to full at
// 180 / sensitivity degrees per second.
[[nodiscard]] StickValue stickDeflection(const GyroSettings &settings, double yaw, double pitch);

// Axis by axis, saturating at −32768 and 32767.
[[nodiscard]] StickValue mergeStick(StickValue a, StickValue b);

} // namespace gyroaiming
} // namespace veltrana
