#include "VeltranaPhone/gfn/input/RelativePointerTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrana {

namespace {

std::int16_t takeWhole(double &carry)
{
    const double whole = std::trunc(carry);
    carry -= whole;
    return std::int16_t(std::clamp(whole, double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

void RelativePointerTracker::capture(QPointF centre)
{
    m_centre = centre;
    m_last.reset();
    m_carryX = m_carryY = 0;
}

void RelativePointerTracker::release()
{
    m_centre.reset();
    m_last.reset();
    m_carryX = m_carryY = 0;
}

std::optional<std::pair<std::int16_t, std::int16_t>> RelativePointerTracker::move(QPointF position)
{
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
        return std::nullopt;
    std::optional<QPointF> from = m_centre ? m_centre : m_last;
    m_last = position;
    if (!from)
        return std::nullopt;
    // A delta larger than any screen is a jump (a warp we did not see), not motion.
    constexpr double limit = 32767;
    m_carryX = std::clamp(m_carryX + position.x() - from->x(), -limit, limit);
    m_carryY = std::clamp(m_carryY + position.y() - from->y(), -limit, limit);
    const std::int16_t dx = takeWhole(m_carryX);
    const std::int16_t dy = takeWhole(m_carryY);
    if (dx == 0 && dy == 0)
        return std::nullopt;
    return std::pair(dx, dy);
}

} // namespace veltrana
