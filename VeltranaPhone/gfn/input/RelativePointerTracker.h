#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>
#include <utility>

namespace veltrana {

// Turns a window's absolute pointer positions into the relative deltas the server takes. While
// the window holds pointer capture, the caller warps the cursor back to `centre` after every
// move; each delta is then measured from the centre and the warp's own echo is ignored. Without
// capture, deltas are measured between successive positions. Fractions of a pixel (scaled
// displays) are carried to the next move.
class RelativePointerTracker
{
public:
    void capture(QPointF centre);
    void release();
    [[nodiscard]] bool isCaptured() const { return m_centre.has_value(); }
    // A press, a leave or a focus change: the next position starts afresh.
    void forgetPosition() { m_last.reset(); }

    // The whole delta of this move, none when it is zero (or the first uncaptured position).
    [[nodiscard]] std::optional<std::pair<std::int16_t, std::int16_t>> move(QPointF position);

private:
    std::optional<QPointF> m_centre;
    std::optional<QPointF> m_last;
    double m_carryX = 0;
    double m_carryY = 0;
};

} // namespace veltrana
