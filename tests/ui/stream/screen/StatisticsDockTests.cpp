#include "VeltranaPhone/ui/stream/screen/StatisticsDock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

constexpr double gap = StatisticsDock::gap;

bool coversAny(const QRectF &panel, const QList<QRectF> &areas)
{
    for (const QRectF &area : areas) {
        if (panel.intersects(area.adjusted(-gap + 0.01, -gap + 0.01, gap - 0.01, gap - 0.01)))
            return true;
    }
    return false;
}

struct DockCase
{
    const char *name;
    QSizeF area;
    QSizeF panel;
    QList<QRectF> keepClear;
    bool trailingIsLeft;
    QRectF expected; // empty: only clear of everything and inside the area
    double scale;
};

TEST(StatisticsDock, DocksAsNearTheTopTrailingCornerAsTheControlsLeaveRoomFor)
{
    const QSizeF area(1280, 800);
    const QSizeF panel(334, 200);
    const DockCase cases[] = {
        {"a free corner keeps the panel there", area, panel, {QRectF(500, 70, 280, 60)}, false,
         QRectF(946, 0, 334, 200), 1},
        {"right to left, the corner is the top left", area, panel, {}, true, QRectF(0, 0, 334, 200), 1},
        // Below a shoulder button is nearer the corner than beside it.
        {"a control in the corner sends it just below", area, panel, {QRectF(1200, 10, 70, 40)}, false,
         QRectF(946, 58, 334, 200), 1},
        {"a column down the edge sends it beside", area, panel, {QRectF(1200, 0, 80, 800)}, false,
         QRectF(1200 - gap - 334, 0, 334, 200), 1},
        // The right edge is full, and only 212 pixels are left beside it: shrunk to fit.
        {"too little room shrinks it", area, QSizeF(334, 700), {QRectF(220, 0, 1060, 800)}, false, QRectF(), 0.6},
    };
    for (const DockCase &c : cases) {
        SCOPED_TRACE(c.name);
        const StatisticsPlacement placed = placeStatistics(c.area, c.panel, c.keepClear, c.trailingIsLeft);
        EXPECT_DOUBLE_EQ(placed.scale, c.scale);
        EXPECT_FALSE(coversAny(placed.rect, c.keepClear));
        EXPECT_TRUE(QRectF(QPointF(), c.area).contains(placed.rect));
        EXPECT_NEAR(placed.rect.width(), c.panel.width() * c.scale, 0.01);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(placed.rect, c.expected);
        }
    }
}

TEST(StatisticsDock, WithNoRoomAtAllItCoversAsLittleAsItCanAtItsSmallest)
{
    // Controls everywhere but a strip too narrow for the panel at any size.
    const QList<QRectF> controls{QRectF(0, 0, 600, 800), QRectF(660, 0, 620, 800)};
    const StatisticsPlacement placed = placeStatistics(QSizeF(1280, 800), QSizeF(334, 400), controls, false);
    EXPECT_DOUBLE_EQ(placed.scale, StatisticsDock::smallestScale);
    EXPECT_TRUE(QRectF(0, 0, 1280, 800).contains(placed.rect));
    // Over the free strip, which it is wider than, covering one side's control.
    EXPECT_LE(placed.rect.left(), 600 + gap);
    EXPECT_GE(placed.rect.right(), 660 - gap);
}

TEST(StatisticsDock, FollowsItsInputsAndSaysOnlyWhenThePlaceChanges)
{
    StatisticsDock dock;
    QSignalSpy moved(&dock, &StatisticsDock::placementChanged);
    dock.setArea(QSizeF(1920, 1080));
    dock.setPanelSize(QSizeF(334, 200));
    EXPECT_EQ(dock.position(), QPointF(1920 - 334, 0));
    EXPECT_DOUBLE_EQ(dock.scale(), 1);
    const int before = moved.count();
    // Not a rect: ignored, so nothing moves.
    dock.setKeepClear({QStringLiteral("left"), QVariant()});
    EXPECT_EQ(moved.count(), before);
    dock.setKeepClear({QRectF(1800, 0, 120, 60)});
    EXPECT_EQ(moved.count(), before + 1);
    EXPECT_EQ(dock.position(), QPointF(1920 - 334, 60 + gap));
    dock.setKeepClear({QRectF(1800, 0, 120, 60)});
    EXPECT_EQ(moved.count(), before + 1);
    dock.setTrailingIsLeft(true);
    EXPECT_EQ(dock.position(), QPointF(0, 0));
}

} // namespace
} // namespace veltrana
