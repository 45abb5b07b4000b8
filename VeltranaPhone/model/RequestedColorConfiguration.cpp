/*
 * Chooses the colour mode to request from the user's preference and the known capabilities, then
 * derives the other settings from that mode, so that bit depth, HDR flag and metadata cannot
 * disagree.
 */
#include "VeltranaPhone/model/RequestedColorConfiguration.h"

namespace veltrana {

namespace {

// Without ten-bit decoding each preference ends in sdr8. With it, a missing HDR condition lowers
// the result to sdr10, not to sdr8.
StreamColorMode resolveMode(ColorModePreference preference, const ColorCapabilities &c)
{
    const bool hdrPath = c.supportsHDRRendering && c.displaySupportsHDR;
    switch (preference) {
    case ColorModePreference::forceSDR8:
        return StreamColorMode::sdr8;
    case ColorModePreference::preferSDR10:
        return c.tenBitDecodeAvailable ? StreamColorMode::sdr10 : StreamColorMode::sdr8;
    case ColorModePreference::automatic:
        // Automatic asks for HDR only when the account is known to allow it.
        if (!c.tenBitDecodeAvailable)
            return StreamColorMode::sdr8;
        return hdrPath && c.accountAllowsHDR == true ? StreamColorMode::hdr10
                                                     : StreamColorMode::sdr10;
    // Differs from automatic when the account's answer is unknown: with ten-bit decoding and a
    // full HDR path, automatic gives sdr10 and this gives hdr10.
    case ColorModePreference::preferHDR:
        // An explicit wish for HDR is refused only by a known "no" from the account.
        if (!c.tenBitDecodeAvailable)
            return StreamColorMode::sdr8;
        return hdrPath && c.accountAllowsHDR != false ? StreamColorMode::hdr10
                                                      : StreamColorMode::sdr10;
    }
    return StreamColorMode::sdr8;
}

} // namespace

RequestedColorConfiguration requestedColorConfiguration(ColorModePreference preference,
                                                        const ColorCapabilities &capabilities,
                                                        bool requestsYUV444)
{
    RequestedColorConfiguration configuration;
    configuration.mode = resolveMode(preference, capabilities);
    // sdr10 and hdr10 both use 10 bits; only hdr10 sets the HDR flag and carries metadata.
    configuration.bitDepth = configuration.mode == StreamColorMode::sdr8 ? 8 : 10;
    configuration.isHDR = configuration.mode == StreamColorMode::hdr10;
    // Passed on as asked, whatever mode was chosen.
    configuration.requestsYUV444 = requestsYUV444;
    if (configuration.isHDR)
        configuration.hdrMetadata = HDRMetadataRequest{};
    return configuration;
}

} // namespace veltrana
