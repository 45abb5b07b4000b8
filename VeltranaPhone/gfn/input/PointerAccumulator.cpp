/*
 * Sums movement and hands out whole units: from -1.5, takeWhole returns -1 and keeps -0.5.
 */
#include "VeltranaPhone/gfn/input/PointerAccumulator.h"

#include <algorithm>
#include <cmath>

namespace veltrana {

void PointerAccumulator::add(float dx, float dy)
{
    // One bad axis drops both; a NaN would stay in the sum until reset.
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    m_x = std::clamp(m_x + dx, -bound, bound);
    m_y = std::clamp(m_y + dy, -bound, bound);
}

std::pair<std::int32_t, std::int32_t> PointerAccumulator::takeWhole()
{
    const float wholeX = std::trunc(m_x);
    const float wholeY = std::trunc(m_y);
    m_x -= wholeX;
    m_y -= wholeY;
    return {std::int32_t(wholeX), std::int32_t(wholeY)};
}

} // namespace veltrana
