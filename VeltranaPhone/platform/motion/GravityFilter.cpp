/*
 * Turns each accelerometer sample into a smoothed gravity vector in g by negating, scaling and
 * averaging it, with the running average kept between calls until a reset.
 */
#include "VeltranaPhone/platform/motion/GravityFilter.h"

#include <cmath>

namespace veltrana {

void GravityFilter::add(const double acceleration[3], double result[3])
{
    Vector sample{-acceleration[0] / standardGravity, -acceleration[1] / standardGravity,
                  -acceleration[2] / standardGravity};
    if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.z))
        sample = m_gravity.value_or(Vector{0, 0, 0}); // a broken reading must not poison the filter
    if (!m_gravity) {
        m_gravity = sample;
    } else {
        // Moves a tenth of the way to the sample: from 0 towards a steady 1 the value goes 0.1,
        // then 0.19.
        m_gravity->x += smoothing * (sample.x - m_gravity->x);
        m_gravity->y += smoothing * (sample.y - m_gravity->y);
        m_gravity->z += smoothing * (sample.z - m_gravity->z);
    }
    result[0] = m_gravity->x;
    result[1] = m_gravity->y;
    result[2] = m_gravity->z;
}

} // namespace veltrana
