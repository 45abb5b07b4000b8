#pragma once

#include "VeltranaPhone/platform/motion/MotionSource.h"

#include <optional>

namespace veltrana {

// Controller sensors report acceleration including gravity (m/s², pointing away from the earth
// at rest), not gravity itself. A low-pass filter keeps the slow part, gravity, and drops the
// jolts of the player's hands; the result is in g and points towards the earth, as motion
// readings carry it.
class GravityFilter
{
public:
    static constexpr double standardGravity = 9.80665;
    // Weight of each new sample: at 120 Hz about an 80 ms time constant.
    static constexpr double smoothing = 0.1;

    // The first sample after a reset is taken as it is.
    void add(const double acceleration[3], double result[3]);
    void reset() { m_gravity.reset(); }

private:
    struct Vector
    {
        double x, y, z;
    };
    std::optional<Vector> m_gravity;
};

} // namespace veltrana
