#pragma once

#include "VeltranaPhone/media/FourCharacterCode.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QtGlobal>

#include <functional>
#include <optional>
#include <set>

namespace veltrana {

// What the screen the stream is shown on offers.
struct DisplayCharacteristics
{
    int widthInPixels = 1920;
    int heightInPixels = 1080;
    double refreshRateHz = 60.0;
    // Extended dynamic range headroom above SDR white; Qt reports none, so only a platform
    // that can tell sets it.
    bool supportsExtendedDynamicRange = false;

    bool operator==(const DisplayCharacteristics &) const = default;
};

// The questions capability detection asks of the machine, as functions so tests can answer them.
struct VideoPlatformProbe
{
    std::function<bool()> decodesH264;
    std::function<bool()> decodesHEVC; // Main and Main 10
    std::function<bool()> decodesAV1;
    // None without a screen (headless, or before the GUI exists).
    std::function<std::optional<DisplayCharacteristics>()> display;

    // libavcodec's decoders (H.264 as the WebRTC stack's avdec_h264 wraps it, HEVC, and AV1
    // through libdav1d) and the primary screen of a running QGuiApplication.
    [[nodiscard]] static VideoPlatformProbe system();
};

// What this machine can decode and show; the session request asks the server for no more.
struct LocalVideoCapabilities
{
    bool supportsHardware10BitDecode = false;
    bool supportsHDRRendering = false;
    bool supportsExtendedDynamicRange = false;
    bool displaySupportsHDR = false;
    std::set<quint32> supportedPixelFormats;
    std::set<VideoCodec> supportedCodecs;
    DisplayCharacteristics display;

    // `preference` is the user's colour preference with automatic read as preferSDR10; only
    // forceSDR8 changes the result. `withoutDisplay` stands in when there is no screen.
    [[nodiscard]] static LocalVideoCapabilities
    detect(ColorModePreference preference, const VideoPlatformProbe &probe,
           const DisplayCharacteristics &withoutDisplay = {});

    bool operator==(const LocalVideoCapabilities &) const = default;
};

} // namespace veltrana
