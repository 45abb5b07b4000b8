#include "VeltranaPhone/ui/shell/PhoneMetrics.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// Card and hero growth per logical pixel of width beyond 1000, and where they stop.
constexpr double desktopCardGrowth = 0.07;
constexpr double desktopCardLargest = 300;
constexpr double desktopHeroGrowth = 0.25;
constexpr double desktopHeroTallest = 480;

// A desktop is never a tablet: its default leaves out upside-down portrait.
int s_orientationMask = OrientationMask::phoneDefault;

} // namespace

PhoneMetrics PhoneMetrics::forWidth(double width)
{
    if (width < 500)
        return {96, 96, 180};
    if (width < 1000)
        return {108, 104, 220};
    // A desktop or handheld window: the cards grow with the width, so a 1920-wide monitor shows
    // more and larger art than a 1280-wide handheld rather than the same tiles spread thin.
    const double card = std::min(desktopCardLargest, 150 + desktopCardGrowth * (width - 1000));
    const double hero = std::min(desktopHeroTallest, 320 + desktopHeroGrowth * (width - 1000));
    return {card, card, hero};
}

std::pair<int, int> screenNativeSize(const QScreen *screen)
{
    if (!screen)
        return {0, 0};
    const QSize size = screen->size();
    const double ratio = screen->devicePixelRatio();
    const int width = int(std::lround(size.width() * ratio));
    const int height = int(std::lround(size.height() * ratio));
    return {std::max(width, height), std::min(width, height)};
}

std::pair<int, int> currentScreenNativeSize() { return screenNativeSize(QGuiApplication::primaryScreen()); }

int OrientationMask::current() { return s_orientationMask; }
void OrientationMask::lockStreamOrientation() { s_orientationMask = streamLock; }
void OrientationMask::restoreDefaultOrientation() { s_orientationMask = phoneDefault; }

} // namespace veltrana
