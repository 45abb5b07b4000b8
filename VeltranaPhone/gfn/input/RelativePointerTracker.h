#pragma once

#include <QPointF>

#include <cstdint>
#include <optional>
#include <utility>

namespace veltrana {

// Turns a window's absolute pointer positions into the relative deltas the server takes, measured
// between successive positions. While the window holds pointer capture, the caller puts the
// pointer back to `centre` whenever `needsWarp` says it has strayed too far, so it never reaches
// the screen's edge; the warp's own echo (the position arriving at the centre) is not motion, and
// moves that arrive before the echo are still measured from where the pointer really was.
// Fractions of a pixel (scaled displays) are carried to the next move.
class RelativePointerTracker
{
public:
    // `position` is where the pointer is now; it strays by `margin` (per axis) before a warp.
    void capture(QPointF centre, QPointF position, double margin);
    void release();
    [[nodiscard]] bool isCaptured() const { return m_centre.has_value(); }
    // A press, a leave or a focus change: the next position starts afresh.
    void forgetPosition() { m_last.reset(); }

    // The whole delta of this move, none when it is zero (or the first uncaptured position).
    [[nodiscard]] std::optional<std::pair<std::int16_t, std::int16_t>> move(QPointF position);

    // Captured: the pointer should go back to the centre now (no warp is waiting for its echo).
    [[nodiscard]] bool needsWarp() const;
    // The caller has asked for the warp; its echo is awaited.
    void warpRequested();

private:
    // Moves that may pass before a warp's echo is given up on (the warp was refused).
    static constexpr int echoPatience = 16;

    std::optional<QPointF> m_centre;
    double m_margin = 0;
    std::optional<QPointF> m_last;
    int m_movesAwaitingEcho = -1; // -1: no warp outstanding
    double m_carryX = 0;
    double m_carryY = 0;
};

} // namespace veltrana
