#include "VeltranaPhone/ui/shell/PhoneMetrics.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(PhoneMetrics, SizesStepAtTheWidthBoundaries)
{
    const std::pair<double, PhoneMetrics> cases[] = {
        {0, {96, 96, 180}},      {499.9, {96, 96, 180}},    {500, {108, 104, 220}},
        {999.5, {108, 104, 220}}, {1000, {150, 150, 320}}, {2560, {150, 150, 320}},
    };
    for (const auto &[width, metrics] : cases)
        EXPECT_EQ(PhoneMetrics::forWidth(width), metrics) << width;
    EXPECT_EQ(PhoneMetrics(), PhoneMetrics::forWidth(700)); // the default before any measurement
}

TEST(PhoneMetrics, NativeSizeIsLongSideFirstInDevicePixels)
{
    EXPECT_EQ(screenNativeSize(nullptr), (std::pair{0, 0}));
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const auto [longSide, shortSide] = currentScreenNativeSize();
    EXPECT_GE(longSide, shortSide);
    EXPECT_EQ(longSide, qRound(std::max(screen->size().width(), screen->size().height()) * screen->devicePixelRatio()));
}

TEST(PhoneMetrics, StreamLocksToLandscapeAndRestoresTheDefault)
{
    EXPECT_EQ(OrientationMask::current(), 26);
    OrientationMask::lockStreamOrientation();
    EXPECT_EQ(OrientationMask::current(), 24);
    OrientationMask::restoreDefaultOrientation();
    EXPECT_EQ(OrientationMask::current(), 26);
}

} // namespace
} // namespace veltrana
