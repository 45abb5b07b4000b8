/*
 * Turns motion samples into yaw and pitch rates and then into pointer movement or stick
 * deflection. rates() feeds gravity to a GyroFrame, which keeps the learnt axes between samples,
 * and projects the rotation onto them. The smoother also carries state, its last samples, while
 * the conversions depend on their arguments alone.
 */
#include "VeltranaPhone/VirtualControllerKit/GyroAiming.h"

#include "VeltranaPhone/VirtualControllerKit/StickMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrana {

namespace {
constexpr double degreesPerRadian = 180 / std::numbers::pi;
}

double MotionVector::length() const { return std::sqrt(x * x + y * y + z * z); }

void GyroFrame::update(const MotionVector &g, double m)
{
    // Learnt once and kept until reset, so later tilting past the vertical does not flip the
    // player's side.
    if (!towardPlayer && std::abs(g.z) > 0.15 * m)
        towardPlayer = MotionVector{0, 0, g.z < 0 ? 1.0 : -1.0};
    const double h = std::hypot(g.x, g.y);
    if (!(h > 0.25 * m))
        return; // lying too flat to tell which edge is up
    // Against gravity, along the axis gravity pulls most.
    const MotionVector candidate = std::abs(g.y) < std::abs(g.x) ? MotionVector{g.x < 0 ? 1.0 : -1.0, 0, 0}
                                                                  : MotionVector{0, g.y < 0 ? 1.0 : -1.0, 0};
    // A quarter turn gives a dot product of 0 and is ignored; only the opposite edge can replace
    // the learnt one.
    if (!up)
        up = candidate;
    else if (candidate.dot(*up) < 0 && h > 0.7 * m)
        up = candidate;
}

std::pair<double, double> GyroSmoother::smooth(double x, double y)
{
    // The share w passes directly and the rest goes through the window: a speed of 3.5 gives w =
    // 0.5.
    const double w = std::clamp((std::hypot(x, y) - 2) / 3, 0.0, 1.0);
    m_window.emplace_back(x * (1 - w), y * (1 - w));
    if (m_window.size() > windowSize)
        m_window.pop_front();
    double sx = 0;
    double sy = 0;
    for (const auto &[wx, wy] : m_window) {
        sx += wx;
        sy += wy;
    }
    // Always divided by the full window, so the first samples after a reset are damped.
    return {x * w + sx / double(windowSize), y * w + sy / double(windowSize)};
}

namespace gyroaiming {

std::pair<double, double> rates(const MotionVector &omega, const MotionVector &gravity, GyroFrame &frame)
{
    const double m = gravity.length();
    if (!(m > 0.1))
        return {0, 0};
    frame.update(gravity, m);
    if (!frame.up || !frame.towardPlayer)
        return {0, 0};
    const MotionVector &U = *frame.up;
    const MotionVector &T = *frame.towardPlayer;
    const MotionVector unit{gravity.x / m, gravity.y / m, gravity.z / m};
    const double a = U.dot(omega);
    const double b = T.dot(omega);
    const double w = U.dot(unit) * a + T.dot(unit) * b;
    // With gravity straight along -U, a roll about T gives w = 0 and so no yaw, while a turn about
    // U passes in full.
    double yaw = std::min(std::hypot(a, b), 1.41 * std::abs(w));
    if (!(w > 0))
        yaw = -yaw;
    const double pitch = omega.dot(U.cross(T));
    return {yaw * degreesPerRadian, pitch * degreesPerRadian};
}

std::pair<double, double> mouseDelta(const GyroSettings &settings, double yaw, double pitch, double dt)
{
    const double s = settings.sensitivity * dt * 8;
    double dx = s * yaw;
    double dy = -s * pitch;
    if (settings.invertHorizontal)
        dx = -dx;
    if (settings.invertVertical)
        dy = -dy;
    return {dx, dy};
}

StickValue stickDeflection(const GyroSettings &settings, double yaw, double pitch)
{
    const auto axis = [&](double rate, bool invert) {
        if (!(std::abs(rate) >= 0.75))
            return 0.0;
        // At sensitivity 1, a rate of 90 gives 0.12 + 0.88 * 0.5 = 0.56.
        const double magnitude = 0.12 + 0.88 * std::min(std::abs(rate) * settings.sensitivity / 180, 1.0);
        const double signedRate = invert ? -rate : rate;
        return signedRate < 0 ? -magnitude : magnitude;
    };
    const double x = axis(yaw, settings.invertHorizontal);
    const double y = axis(pitch, settings.invertVertical);
    return stickmath::stickValue(x, -y);
}

StickValue mergeStick(StickValue a, StickValue b)
{
    // Added as int so the sum cannot wrap: 30000 + 10000 gives 32767.
    const auto sum = [](std::int16_t p, std::int16_t q) { return std::int16_t(std::clamp(int(p) + int(q), -32768, 32767)); };
    return {sum(a.x, b.x), sum(a.y, b.y)};
}

} // namespace gyroaiming
} // namespace veltrana
