/*
 * Checks the numbers behind the phone layout: card, grid and hero sizes for a content width, the
 * columns a grid makes of them, the screen's size in device pixels, and the orientation mask used
 * while streaming. The first two tests work on plain values; the others read the running
 * application's screen and a process-wide mask.
 */
#include "VeltranaPhone/ui/shell/PhoneMetrics.h"
#include "VeltranaPhone/ui/screens/AdaptiveGrid.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(PhoneMetrics, SizesStepAtThePhoneWidthsAndGrowOnADesktop)
{
    // Widths just below and at 500 and 1000 pin down the steps. Above 1000 the expected card width
    // grows by 0.07 per unit: 150 + 0.07 × 680 = 197.6 at 1680, levelling off at 300 near 3143.
    const std::pair<double, PhoneMetrics> cases[] = {
        {0, {96, 96, 180}},       {499.9, {96, 96, 180}},    {500, {108, 104, 220}},
        {999.5, {108, 104, 220}}, {1000, {150, 150, 320}},   {1680, {197.6, 197.6, 480}},
        {3143, {300, 300, 480}},  {5000, {300, 300, 480}},
    };
    for (const auto &[width, metrics] : cases) {
        const PhoneMetrics made = PhoneMetrics::forWidth(width);
        EXPECT_NEAR(made.cardWidth, metrics.cardWidth, 0.01) << width;
        EXPECT_NEAR(made.gridMinimum, metrics.gridMinimum, 0.01) << width;
        EXPECT_NEAR(made.heroHeight, metrics.heroHeight, 0.01) << width;
    }
    EXPECT_EQ(PhoneMetrics(), PhoneMetrics::forWidth(700)); // the default before any measurement
}

// The grids of the catalog screens (their cards inset by 16 on each side) in the content beside
// the side bar: 1040 of a 1280×800 handheld, 1280, and 1680 of a 1920×1080 monitor.
TEST(PhoneMetrics, AWiderWindowGetsMoreAndLargerCards)
{
    struct Case
    {
        double content;
        int columns;
        double cardWidth;
    };
    const Case cases[] = {{1040, 6, 158}, {1280, 6, 198}, {1680, 7, 225.14}};
    for (const Case &c : cases) {
        // For 1040 this leaves 1008. Six cells of 158 take 948, and the remaining 60 are five gaps
        // of 12.
        const double available = c.content - 2 * 16;
        const AdaptiveGrid grid = AdaptiveGrid::forWidth(available, PhoneMetrics::forWidth(c.content).gridMinimum);
        EXPECT_EQ(grid.columns, c.columns) << c.content;
        EXPECT_NEAR(grid.cellWidth, c.cardWidth, 0.01) << c.content;
    }
    // A card of a handheld's grid stays large enough for its 16 px title to be read at arm's length.
    EXPECT_GE(AdaptiveGrid::forWidth(1040 - 32, PhoneMetrics::forWidth(1040).gridMinimum).cellWidth, 140);
    // Compares the total width of the cells, because one more column can make each cell narrower.
    for (double content = 1000; content < 2400; content += 20) {
        const AdaptiveGrid narrower = AdaptiveGrid::forWidth(content - 32, PhoneMetrics::forWidth(content).gridMinimum);
        const AdaptiveGrid wider =
            AdaptiveGrid::forWidth(content + 20 - 32, PhoneMetrics::forWidth(content + 20).gridMinimum);
        EXPECT_GE(wider.columns * wider.cellWidth, narrower.columns * narrower.cellWidth) << content;
        EXPECT_GE(PhoneMetrics::forWidth(content + 20).cardWidth, PhoneMetrics::forWidth(content).cardWidth) << content;
    }
}

TEST(PhoneMetrics, NativeSizeIsLongSideFirstInDevicePixels)
{
    // Without a screen the size is zero, not an error.
    EXPECT_EQ(screenNativeSize(nullptr), (std::pair{0, 0}));
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const auto [longSide, shortSide] = currentScreenNativeSize();
    EXPECT_GE(longSide, shortSide);
    EXPECT_EQ(longSide, qRound(std::max(screen->size().width(), screen->size().height()) * screen->devicePixelRatio()));
}

TEST(PhoneMetrics, StreamLocksToLandscapeAndRestoresTheDefault)
{
    // The mask is shared by the process, so the test must end with the default restored.
    EXPECT_EQ(OrientationMask::current(), 26);
    OrientationMask::lockStreamOrientation();
    EXPECT_EQ(OrientationMask::current(), 24);
    OrientationMask::restoreDefaultOrientation();
    EXPECT_EQ(OrientationMask::current(), 26);
}

} // namespace
} // namespace veltrana
