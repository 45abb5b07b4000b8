#include "VeltranaPhone/ui/shell/PhoneMetrics.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// A desktop is never a tablet: its default leaves out upside-down portrait.
int s_orientationMask = OrientationMask::phoneDefault;

} // namespace

PhoneMetrics PhoneMetrics::forWidth(double width)
{
    if (width < 500)
        return {96, 96, 180};
    if (width < 1000)
        return {108, 104, 220};
    return {150, 150, 320};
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
