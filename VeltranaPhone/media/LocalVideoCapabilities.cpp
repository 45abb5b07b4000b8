/*
 * Turns the answers of an injected probe into one description of what the machine can decode and
 * show. detect() puts each question at most once, then fills the hardware codec sets, the 10-bit
 * flag, the dynamic range flags and the general codec set from the answers. Hardware profiles and
 * general decoder support come from separate questions, and the two codec sets are not checked
 * against each other.
 */
#include "VeltranaPhone/media/LocalVideoCapabilities.h"

namespace veltrana {

LocalVideoCapabilities LocalVideoCapabilities::detect(ColorModePreference preference,
                                                      const VideoPlatformProbe &probe,
                                                      const DisplayCharacteristics &withoutDisplay)
{
    // An empty probe function counts as a no, so a probe may be filled in partly; calling an empty
    // std::function would throw.
    const auto ask = [](const std::function<bool()> &question) {
        return question && question();
    };
    const bool hevc = ask(probe.decodesHEVC);
    const HardwareDecodeProfiles hardware = probe.hardwareProfiles ? probe.hardwareProfiles() : HardwareDecodeProfiles{};
    const auto inHardware = [&hardware](HardwareDecodeProfile profile) { return hardware.contains(profile); };
    const std::optional<DisplayCharacteristics> screen =
        probe.display ? probe.display() : std::nullopt;

    LocalVideoCapabilities capabilities;
    capabilities.display = screen.value_or(withoutDisplay);
    // Without a screen there is nothing to judge headroom by, whatever the fallback says.
    const bool edr = screen && screen->supportsExtendedDynamicRange;
    if (inHardware(HardwareDecodeProfile::h264))
        capabilities.hardwareDecodedCodecs.insert(VideoCodec::h264);
    if (inHardware(HardwareDecodeProfile::hevcMain))
        capabilities.hardwareDecodedCodecs.insert(VideoCodec::h265);
    if (inHardware(HardwareDecodeProfile::av1Main8))
        capabilities.hardwareDecodedCodecs.insert(VideoCodec::av1);
    // The 10-bit sets ignore the preference. With hevcMain10 in hardware and forceSDR8, this set
    // still holds h265 while supportsHardware10BitDecode ends up false.
    if (inHardware(HardwareDecodeProfile::hevcMain10))
        capabilities.hardware10BitDecodedCodecs.insert(VideoCodec::h265);
    // AV1 at 10 bits is only recorded here: without HEVC Main 10 the flag below stays false.
    if (inHardware(HardwareDecodeProfile::av1Main10))
        capabilities.hardware10BitDecodedCodecs.insert(VideoCodec::av1);
    // A software HEVC decoder manages 10 bits too, but not at a stream's frame rate on the
    // machines that lack the GPU for it: only the hardware path asks the server for them.
    capabilities.supportsHardware10BitDecode = hevc && capabilities.hardware10BitDecodedCodecs.contains(VideoCodec::h265)
        && preference != ColorModePreference::forceSDR8;
    capabilities.supportsExtendedDynamicRange = edr;
    capabilities.supportsHDRRendering = edr;
    capabilities.displaySupportsHDR = edr;
    // A fixed list, whatever the probe and the preference say.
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
