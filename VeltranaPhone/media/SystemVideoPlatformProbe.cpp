/*
 * Answers what this machine can decode and show, as input for detect(). The codec and hardware
 * answers are stored as functions, so building the probe queries nothing; the work happens when
 * one of them is called.
 */
#include "VeltranaPhone/media/LocalVideoCapabilities.h"

#include <QGuiApplication>
#include <QScreen>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>

namespace veltrana {

namespace {

bool hasDecoder(AVCodecID codec)
{
    // Tells whether the linked libavcodec has a decoder for the codec at all, not whether it is
    // fast enough or uses hardware.
    return avcodec_find_decoder(codec) != nullptr;
}

std::optional<DisplayCharacteristics> primaryScreen()
{
    // Without a GUI application there is no screen to ask, so the display stays unknown.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    // The stream is shown at the screen's real pixel size, not its logical one.
    const QSize size = screen->size() * screen->devicePixelRatio();
    if (size.isEmpty())
        return std::nullopt;
    DisplayCharacteristics display;
    display.widthInPixels = size.width();
    display.heightInPixels = size.height();
    const double rate = screen->refreshRate();
    // A zero, negative or non-finite rate is left out, and the field keeps its default.
    if (std::isfinite(rate) && rate > 0)
        display.refreshRateHz = rate;
    return display;
}

} // namespace

VideoPlatformProbe VideoPlatformProbe::system()
{
    VideoPlatformProbe probe;
    probe.decodesH264 = [] { return hasDecoder(AV_CODEC_ID_H264); };
    probe.decodesHEVC = [] { return hasDecoder(AV_CODEC_ID_HEVC); };
    // FFmpeg's own AV1 decoder needs hardware; our AV1 path is libdav1d.
    probe.decodesAV1 = [] { return avcodec_find_decoder_by_name("libdav1d") != nullptr; };
    probe.hardwareProfiles = [] { return systemHardwareDecodeProfiles(); };
    probe.display = primaryScreen;
    return probe;
}

LocalVideoCapabilities LocalVideoCapabilities::detectOnThisMachine(ColorModePreference preference)
{
    return detect(preference, VideoPlatformProbe::system());
}

} // namespace veltrana
