#include "VeltranaPhone/media/LocalVideoCapabilities.h"

namespace veltrana {

LocalVideoCapabilities LocalVideoCapabilities::detect(ColorModePreference preference,
                                                      const VideoPlatformProbe &probe,
                                                      const DisplayCharacteristics &withoutDisplay)
{
    const auto ask = [](const std::function<bool()> &question) {
        return question && question();
    };
    const bool hevc = ask(probe.decodesHEVC);
    const std::optional<DisplayCharacteristics> screen =
        probe.display ? probe.display() : std::nullopt;

    LocalVideoCapabilities capabilities;
    capabilities.display = screen.value_or(withoutDisplay);
    // Without a screen there is nothing to judge headroom by, whatever the fallback says.
    const bool edr = screen && screen->supportsExtendedDynamicRange;
    capabilities.supportsHardware10BitDecode = hevc && preference != ColorModePreference::forceSDR8;
    capabilities.supportsExtendedDynamicRange = edr;
    capabilities.supportsHDRRendering = edr;
    capabilities.displaySupportsHDR = edr;
    capabilities.supportedPixelFormats = {fourCharacterCode("420v"), fourCharacterCode("420f"),
                                          fourCharacterCode("x420"), fourCharacterCode("xf20")};
    if (ask(probe.decodesH264))
        capabilities.supportedCodecs.insert(VideoCodec::h264);
    if (hevc)
        capabilities.supportedCodecs.insert(VideoCodec::h265);
    if (ask(probe.decodesAV1))
        capabilities.supportedCodecs.insert(VideoCodec::av1);
    return capabilities;
}

} // namespace veltrana
