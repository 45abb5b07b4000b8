/*
 * Finds a position and scale for a panel that avoid a list of rects and stay near the top trailing
 * corner. placeStatistics() starts at full size; for each size bestSpot() tests positions built
 * from the edges of the area and of the rects, and the cheapest wins. The dock's setters feed it:
 * a changed input is stored, signalled and placed again.
 */
#include "VeltranaPhone/ui/stream/screen/StatisticsDock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace veltrana {

namespace {

// The panel's trailing top corner is `rect`'s top right, mirrored for a left trailing edge.
double distanceFromCorner(const QRectF &rect, QSizeF area, bool trailingIsLeft)
{
    const double dx = trailingIsLeft ? rect.left() : area.width() - rect.right();
    return std::hypot(dx, rect.top());
}

// Overlaps are summed rect by rect, so a part shared by two kept-clear rects counts twice. A rect
// that merely touches an edge adds nothing.
double coveredArea(const QRectF &rect, const QList<QRectF> &keepClear)
{
    double covered = 0;
    for (const QRectF &area : keepClear) {
        const QRectF both = rect.intersected(area);
        covered += both.width() * both.height();
    }
    return covered;
}

// Candidate edges: the area's own, and beside each kept-clear rect with the gap between.
QList<double> lefts(double width, double areaWidth, const QList<QRectF> &grown)
{
    // These few values are enough: a clear panel can slide towards the corner until the area or a
    // kept-clear rect stops it. A panel 100 wide beside a rect from 300 to 400 gets 200 and 400.
    QList<double> xs{0, areaWidth - width};
    for (const QRectF &r : grown)
        xs << r.left() - width << r.right();
    return xs;
}

QList<double> tops(double height, double areaHeight, const QList<QRectF> &grown)
{
    QList<double> ys{0, areaHeight - height};
    for (const QRectF &r : grown)
        ys << r.top() - height << r.bottom();
    return ys;
}

struct Candidate
{
    QRectF rect;
    double cost = std::numeric_limits<double>::infinity();
};

// The best spot of this size: clear of everything when `needClear`, else the least covering.
std::optional<Candidate> bestSpot(QSizeF size, QSizeF area, const QList<QRectF> &grown, bool trailingIsLeft,
                                  bool needClear)
{
    std::optional<Candidate> best;
    for (const double x : lefts(size.width(), area.width(), grown)) {
        // Spots beside a rect near the border may stick out of the area. The small tolerance keeps
        // a panel flush with the far edge from failing through rounding.
        if (x < 0 || x + size.width() > area.width() + 1e-6)
            continue;
        for (const double y : tops(size.height(), area.height(), grown)) {
            if (y < 0 || y + size.height() > area.height() + 1e-6)
                continue;
            const QRectF rect(QPointF(x, y), size);
            const double covered = coveredArea(rect, grown);
            if (needClear && covered > 0)
                continue;
            // Without a clear spot, covering less beats being near the corner.
            const double cost = needClear ? distanceFromCorner(rect, area, trailingIsLeft)
                                          : covered * 1e6 + distanceFromCorner(rect, area, trailingIsLeft);
            // On equal cost the earlier candidate stays.
            if (!best || cost < best->cost)
                best = Candidate{rect, cost};
        }
    }
    return best;
}

} // namespace

StatisticsPlacement placeStatistics(QSizeF area, QSizeF panel, const QList<QRectF> &keepClear, bool trailingIsLeft)
{
    // Covers a dock whose sizes are not set yet, since a default QSizeF counts as empty. The
    // result is then an empty rect at scale 1.
    if (panel.isEmpty() || area.isEmpty())
        return {};
    QList<QRectF> grown;
    grown.reserve(keepClear.size());
    for (const QRectF &rect : keepClear) {
        // With the gap built into the rects, the search needs only a plain overlap test. The
        // area's own border gets no gap.
        if (rect.isValid() && !rect.isEmpty())
            grown.append(rect.adjusted(-StatisticsDock::gap, -StatisticsDock::gap, StatisticsDock::gap,
                                       StatisticsDock::gap));
    }
    const auto cornerRect = [&](QSizeF size) {
        return QRectF(QPointF(trailingIsLeft ? 0 : area.width() - size.width(), 0), size);
    };
    // Steps of a tenth, so the panel shrinks only as far as the free room needs.
    for (int step = 0;; ++step) {
        // Runs 1.0, 0.9 and so on to 0.5 at step 5, where the loop has to return.
        const double scale = std::max(StatisticsDock::smallestScale, (10 - step) / 10.0);
        const QSizeF size = panel * scale;
        if (size.width() <= area.width() && size.height() <= area.height()) {
            if (const auto spot = bestSpot(size, area, grown, trailingIsLeft, true))
                return {spot->rect, scale};
        }
        if (scale <= StatisticsDock::smallestScale) {
            // Covering is allowed now, so a spot is lacking only if the panel is still larger than
            // the area. A panel 1000 wide, halved to 500 over an area of 400, then starts at x =
            // -100 with a right trailing edge.
            const auto spot = bestSpot(size, area, grown, trailingIsLeft, false);
            return {spot ? spot->rect : cornerRect(size), scale};
        }
    }
}

void StatisticsDock::setArea(QSizeF area)
{
    change(m_area, area);
}

void StatisticsDock::setPanelSize(QSizeF size)
{
    change(m_panel, size);
}

void StatisticsDock::setKeepClear(const QVariantList &rects)
{
    QList<QRectF> parsed;
    for (const QVariant &value : rects) {
        const QMetaType type = value.metaType();
        if (type == QMetaType::fromType<QRectF>() || type == QMetaType::fromType<QRect>())
            parsed.append(value.toRectF());
    }
    // Stored before change(), so a listener to inputsChanged already reads the new list.
    m_keepClearValues = rects;
    change(m_keepClear, parsed);
}

void StatisticsDock::setTrailingIsLeft(bool left)
{
    change(m_trailingIsLeft, left);
}

// Runs after inputsChanged, so listeners to that signal still see the old placement.
void StatisticsDock::place()
{
    const StatisticsPlacement placed = placeStatistics(m_area, m_panel, m_keepClear, m_trailingIsLeft);
    if (placed.rect == m_placement.rect && placed.scale == m_placement.scale)
        return;
    m_placement = placed;
    Q_EMIT placementChanged();
}

} // namespace veltrana
