/*
 * Checks how a colour preference and the known capabilities are turned into one requested
 * configuration. The mode is settled first, falling from HDR10 to 10-bit SDR to 8-bit SDR as
 * support is missing, and bit depth, the HDR flag and the metadata must agree with it. The 4:4:4
 * request is a separate input that is passed through.
 */
#include "VeltranaPhone/model/RequestedColorConfiguration.h"

#include <gtest/gtest.h>

using namespace veltrana;

TEST(RequestedColorConfiguration, ResolvesTheModeFromPreferenceAndCapabilities)
{
    // Filled by position: 10-bit support, HDR rendering, HDR display, then the account's answer.
    // Only the last may be unknown, and unknown is not the same as false.
    const ColorCapabilities all{true, true, true, true};
    const ColorCapabilities accountUnknown{true, true, true, std::nullopt};
    const ColorCapabilities accountRefuses{true, true, true, false};
    const ColorCapabilities noTenBit{false, true, true, true};
    const ColorCapabilities noDisplay{true, true, false, true};
    const ColorCapabilities noRendering{true, false, true, true};
    // The preferences differ on an unknown account: automatic wants a definite yes and settles for
    // sdr10, while preferHDR goes ahead unless the account says no. Missing 10-bit support rules
    // out sdr10 as well as HDR, so those rows drop to sdr8.
    const struct
    {
        const char *name;
        ColorModePreference preference;
        ColorCapabilities capabilities;
        StreamColorMode expected;
    } cases[] = {
        {"force 8", ColorModePreference::forceSDR8, all, StreamColorMode::sdr8},
        {"sdr10", ColorModePreference::preferSDR10, all, StreamColorMode::sdr10},
        {"sdr10 no 10-bit", ColorModePreference::preferSDR10, noTenBit, StreamColorMode::sdr8},
        {"auto all", ColorModePreference::automatic, all, StreamColorMode::hdr10},
        {"auto unknown account", ColorModePreference::automatic, accountUnknown, StreamColorMode::sdr10},
        {"auto refused", ColorModePreference::automatic, accountRefuses, StreamColorMode::sdr10},
        {"auto no display", ColorModePreference::automatic, noDisplay, StreamColorMode::sdr10},
        {"auto no 10-bit", ColorModePreference::automatic, noTenBit, StreamColorMode::sdr8},
        {"hdr all", ColorModePreference::preferHDR, all, StreamColorMode::hdr10},
        {"hdr unknown account", ColorModePreference::preferHDR, accountUnknown, StreamColorMode::hdr10},
        {"hdr refused", ColorModePreference::preferHDR, accountRefuses, StreamColorMode::sdr10},
        {"hdr no rendering", ColorModePreference::preferHDR, noRendering, StreamColorMode::sdr10},
        {"hdr no 10-bit", ColorModePreference::preferHDR, noTenBit, StreamColorMode::sdr8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RequestedColorConfiguration r =
            requestedColorConfiguration(c.preference, c.capabilities, false);
        EXPECT_EQ(r.mode, c.expected);
        // The other fields follow from the mode: sdr8 means 8 bits, the other two modes 10, and
        // metadata is present exactly when the mode is hdr10.
        EXPECT_EQ(r.bitDepth, c.expected == StreamColorMode::sdr8 ? 8 : 10);
        EXPECT_EQ(r.isHDR, c.expected == StreamColorMode::hdr10);
        EXPECT_EQ(r.hdrMetadata.has_value(), r.isHDR);
    }
}

TEST(RequestedColorConfiguration, HDRCarriesTheMasteringFigures)
{
    const ColorCapabilities accountUnknown{true, true, true, std::nullopt};
    const RequestedColorConfiguration hdr =
        requestedColorConfiguration(ColorModePreference::preferHDR, accountUnknown, true);
    // Ends the test when there is no metadata, as the lines below dereference it.
    ASSERT_TRUE(hdr.hdrMetadata);
    EXPECT_EQ(hdr.bitDepth, 10);
    EXPECT_EQ(hdr.hdrMetadata->desiredContentMaxLuminance, 1000);
    EXPECT_EQ(hdr.hdrMetadata->desiredContentMinLuminance, 0);
    EXPECT_EQ(hdr.hdrMetadata->desiredContentMaxFrameAverageLuminance, 500);
    EXPECT_EQ(hdr.hdrMetadata->hdrEdrSupportedFlags, 1);
    EXPECT_TRUE(hdr.requestsYUV444);

    // With the same capabilities, automatic stops at sdr10 and so must carry no HDR metadata.
    const RequestedColorConfiguration automatic =
        requestedColorConfiguration(ColorModePreference::automatic, accountUnknown, false);
    EXPECT_EQ(automatic.mode, StreamColorMode::sdr10);
    EXPECT_FALSE(automatic.hdrMetadata);
    EXPECT_FALSE(automatic.requestsYUV444);
}
