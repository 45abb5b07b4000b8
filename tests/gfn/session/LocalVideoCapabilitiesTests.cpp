#include "VeltranaPhone/media/LocalVideoCapabilities.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

VideoPlatformProbe probe(bool hevc, bool av1, std::optional<DisplayCharacteristics> display = std::nullopt)
{
    VideoPlatformProbe p;
    p.decodesH264 = [] { return true; };
    p.decodesHEVC = [hevc] { return hevc; };
    p.decodesAV1 = [av1] { return av1; };
    p.display = [display] { return display; };
    return p;
}

TEST(LocalVideoCapabilities, CodecsAndTenBitFollowTheDecodersAndThePreference)
{
    const struct
    {
        bool hevc;
        bool av1;
        ColorModePreference preference;
        std::set<VideoCodec> codecs;
        bool tenBit;
    } cases[] = {
        {false, false, ColorModePreference::preferHDR, {VideoCodec::h264}, false},
        {true, false, ColorModePreference::preferSDR10, {VideoCodec::h264, VideoCodec::h265}, true},
        {true, true, ColorModePreference::forceSDR8, {VideoCodec::h264, VideoCodec::h265, VideoCodec::av1}, false},
        {false, true, ColorModePreference::preferSDR10, {VideoCodec::h264, VideoCodec::av1}, false},
    };
    for (const auto &c : cases) {
        const auto capabilities = LocalVideoCapabilities::detect(c.preference, probe(c.hevc, c.av1));
        EXPECT_EQ(capabilities.supportedCodecs, c.codecs);
        EXPECT_EQ(capabilities.supportsHardware10BitDecode, c.tenBit);
        EXPECT_EQ(capabilities.supportedPixelFormats,
                  (std::set<quint32>{fourCharacterCode("420v"), fourCharacterCode("420f"),
                                     fourCharacterCode("x420"), fourCharacterCode("xf20")}));
    }
}

TEST(LocalVideoCapabilities, DisplayComesFromTheScreenOrTheConfiguredDefault)
{
    const DisplayCharacteristics fallback{1280, 720, 30.0, true};
    const auto headless = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                         probe(true, false), fallback);
    EXPECT_EQ(headless.display, fallback);
    EXPECT_FALSE(headless.supportsExtendedDynamicRange); // no screen to judge headroom by

    const DisplayCharacteristics screen{2560, 1600, 144.0, true};
    const auto shown = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                      probe(true, false, screen), fallback);
    EXPECT_EQ(shown.display, screen);
    EXPECT_TRUE(shown.supportsHDRRendering);
    EXPECT_TRUE(shown.displaySupportsHDR);
}

TEST(LocalVideoCapabilities, ThisMachinesDecodersAreFound)
{
    // libavcodec is a build dependency, so its H.264 and HEVC decoders are always present here;
    // the test binary has no GUI application, so the default display stands in.
    const auto capabilities = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                             VideoPlatformProbe::system());
    EXPECT_TRUE(capabilities.supportedCodecs.contains(VideoCodec::h264));
    EXPECT_TRUE(capabilities.supportedCodecs.contains(VideoCodec::h265));
    EXPECT_TRUE(capabilities.supportsHardware10BitDecode);
    EXPECT_EQ(capabilities.display, DisplayCharacteristics{});
}

} // namespace
} // namespace veltrana
