/*
 * Converts absolute pointer positions into whole-pixel deltas and decides when the pointer should
 * be warped back to the centre. Every finite position except a warp's echo becomes the new
 * reference point, so motion during a pending warp still counts. The caller polls for a needed
 * warp, performs it, then reports it, which blocks further requests until the echo lands or
 * patience runs out.
 */
#include "VeltranaPhone/gfn/input/RelativePointerTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrana {

namespace {

// Truncates toward zero and leaves the remainder: a carry of 2.75 returns 2 and keeps 0.75, while
// -1.5 returns -1 and keeps -0.5.
std::int16_t takeWhole(double &carry)
{
    const double whole = std::trunc(carry);
    carry -= whole;
    return std::int16_t(std::clamp(whole, double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

bool finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

} // namespace

void RelativePointerTracker::capture(QPointF centre, QPointF position, double margin)
{
    m_centre = centre;
    m_margin = std::max(1.0, margin);
    m_last = finite(position) ? std::optional(position) : std::nullopt;
    m_movesAwaitingEcho = -1;
    m_carryX = m_carryY = 0;
}

void RelativePointerTracker::release()
{
    m_centre.reset();
    m_last.reset();
    m_movesAwaitingEcho = -1;
    m_carryX = m_carryY = 0;
}

bool RelativePointerTracker::needsWarp() const
{
    if (!m_centre || m_movesAwaitingEcho >= 0)
        return false;
    if (!m_last)
        return true;
    return std::abs(m_last->x() - m_centre->x()) > m_margin || std::abs(m_last->y() - m_centre->y()) > m_margin;
}

void RelativePointerTracker::warpRequested()
{
    if (m_centre)
        m_movesAwaitingEcho = 0;
}

std::optional<std::pair<std::int16_t, std::int16_t>> RelativePointerTracker::move(QPointF position)
{
    if (!finite(position))
        return std::nullopt;
    if (m_movesAwaitingEcho >= 0) {
        // The centre is set here, because the wait starts only with a centre and release clears
        // both.
        if (position == *m_centre) {
            // The warp landed: from here on the pointer is at the centre.
            m_movesAwaitingEcho = -1;
            m_last = position;
            return std::nullopt;
        }
        // The 17th move without an echo ends the wait; that move is still measured below.
        if (++m_movesAwaitingEcho > echoPatience)
            m_movesAwaitingEcho = -1; // no echo is coming; ask again
    }
    const std::optional<QPointF> from = m_last;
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
