#pragma once

#include "VeltranaPhone/media/FourCharacterCode.h"
#include "VeltranaPhone/media/HardwareDecodeProfiles.h"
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
    // A decoder exists at all, in software or hardware: the stream can carry the codec.
    std::function<bool()> decodesH264;
    std::function<bool()> decodesHEVC; // Main and Main 10
    std::function<bool()> decodesAV1;
    // What the GPU itself decodes; none when empty.
    std::function<HardwareDecodeProfiles()> hardwareProfiles;
    // None without a screen (headless, or before the GUI exists).
    std::function<std::optional<DisplayCharacteristics>()> display;

    // libavcodec's decoders (H.264 as the WebRTC stack's avdec_h264 wraps it, HEVC, and AV1
    // through libdav1d), the VAAPI driver's decode profiles and the primary screen of a running
    // QGuiApplication.
    [[nodiscard]] static VideoPlatformProbe system();
};

// What this machine can decode and show; the session request asks the server for no more.
struct LocalVideoCapabilities
{
    // The GPU decodes HEVC Main 10 and the preference is not forceSDR8: the one 10-bit path.
    bool supportsHardware10BitDecode = false;
    bool supportsHDRRendering = false;
    bool supportsExtendedDynamicRange = false;
    bool displaySupportsHDR = false;
    std::set<quint32> supportedPixelFormats;
    // Codecs some decoder of ours takes, software included; the answer's codec filter keeps these.
    std::set<VideoCodec> supportedCodecs;
    // Per codec, what the GPU decodes at 8 and at 10 bits.
    std::set<VideoCodec> hardwareDecodedCodecs;
    std::set<VideoCodec> hardware10BitDecodedCodecs;
    DisplayCharacteristics display;

    // `preference` is the user's colour preference with automatic read as preferSDR10; only
    // forceSDR8 changes the result. `withoutDisplay` stands in when there is no screen.
    [[nodiscard]] static LocalVideoCapabilities
    detect(ColorModePreference preference, const VideoPlatformProbe &probe,
           const DisplayCharacteristics &withoutDisplay = {});

    // detect() over this machine's own decoders, GPU and screen.
    [[nodiscard]] static LocalVideoCapabilities detectOnThisMachine(ColorModePreference preference);

    bool operator==(const LocalVideoCapabilities &) const = default;
};

} // namespace veltrana
