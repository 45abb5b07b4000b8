#pragma once

#include <QSize>

#include <utility>

class QScreen;

namespace veltrana {

// Card, grid and hero sizes of the catalog screens, by the width they have (logical pixels):
// fixed steps up to 1000, growing with the width above.
struct PhoneMetrics
{
    double cardWidth = 108;
    double gridMinimum = 104;
    double heroHeight = 220;

    bool operator==(const PhoneMetrics &) const = default;

    [[nodiscard]] static PhoneMetrics forWidth(double width);
};

// (long side, short side) in device pixels of `screen`: its size times its device pixel ratio;
// (0, 0) without a screen.
[[nodiscard]] std::pair<int, int> screenNativeSize(const QScreen *screen);
// The same for the application's primary screen.
[[nodiscard]] std::pair<int, int> currentScreenNativeSize();

// The interface orientations windows may take. A desktop has nothing to lock, so the mask is
// recorded for the stream screen and the settings that read it; the stream window goes full
// screen instead. Main thread.
struct OrientationMask
{
    static constexpr int portrait = 2;
    static constexpr int portraitUpsideDown = 4;
    static constexpr int landscapeRight = 8;
    static constexpr int landscapeLeft = 16;
    static constexpr int phoneDefault = portrait | landscapeRight | landscapeLeft; // 26
    static constexpr int streamLock = landscapeRight | landscapeLeft; // 24

    [[nodiscard]] static int current();
    static void lockStreamOrientation();
    static void restoreDefaultOrientation();
};

} // namespace veltrana
