#include "VeltranaPhone/media/LocalVideoCapabilities.h"
#include "VeltranaPhone/model/RequestedColorConfiguration.h"

#include <QDir>

#include <va/va.h>

#include <gtest/gtest.h>

#include <map>

namespace veltrana {
namespace {

// A VAAPI driver that offers the profiles it is given, each with its entry points and, where
// given, the surfaces its decoder outputs.
class StandInVaapiDriver final : public VaapiDriver
{
public:
    // Stays an aggregate with defaults, so a case can write {} for a profile that has the
    // full-decode entry point and states no surfaces, or {{VAEntrypointVLD}, yuv420} to set both.
    struct Profile
    {
        std::vector<int> entrypoints{VAEntrypointVLD};
        // A bit mask of VA_RT_FORMAT values. No value means the driver states nothing, which is
        // not the same as a mask without the wanted bit: Main 10 counts in the first case and is
        // refused in the second.
        std::optional<std::uint32_t> formats;
    };
    explicit StandInVaapiDriver(std::map<int, Profile> profiles) : m_profiles(std::move(profiles)) {}

    [[nodiscard]] QString name() const override { return QStringLiteral("stand-in"); }
    [[nodiscard]] std::vector<int> profiles() override
    {
        std::vector<int> list;
        for (const auto &[profile, _] : m_profiles)
            list.push_back(profile);
        return list;
    }
    // The lookup by at() throws for a profile that was not offered, so a query outside the list
    // from profiles() fails the test instead of passing as an empty answer.
    [[nodiscard]] std::vector<int> entrypoints(int profile) override { return m_profiles.at(profile).entrypoints; }
    [[nodiscard]] std::optional<std::uint32_t> decodeRenderTargetFormats(int profile) override
    {
        return m_profiles.at(profile).formats;
    }

private:
    std::map<int, Profile> m_profiles;
};

using P = HardwareDecodeProfile;
constexpr std::uint32_t yuv420 = VA_RT_FORMAT_YUV420;
constexpr std::uint32_t yuv420_10 = VA_RT_FORMAT_YUV420_10;

TEST(HardwareDecodeProfiles, OnlyFullDecodeEntryPointsAndStatedSurfacesCount)
{
    // HEVC Main 10 needs the 10-bit surface bit unless the driver states nothing. AV1 Profile 0
    // covers both depths, so one offered profile can give two results: yuv420 | yuv420_10 yields
    // av1Main8 and av1Main10, while unstated surfaces yield av1Main8 alone.
    const struct
    {
        const char *what;
        std::map<int, StandInVaapiDriver::Profile> offered;
        HardwareDecodeProfiles expected;
    } cases[] = {
        {"a driver without profiles", {}, {}},
        {"a GPU with the usual set",
         {{VAProfileH264High, {}},
          {VAProfileHEVCMain, {}},
          {VAProfileHEVCMain10, {{VAEntrypointVLD}, yuv420_10}},
          {VAProfileAV1Profile0, {{VAEntrypointVLD}, yuv420 | yuv420_10}}},
         {P::h264, P::hevcMain, P::hevcMain10, P::av1Main8, P::av1Main10}},
        {"encode-only HEVC and a partial-decode H.264 are not decoders",
         {{VAProfileH264Main, {{VAEntrypointIDCT}, {}}}, {VAProfileHEVCMain10, {{VAEntrypointEncSlice}, yuv420_10}}},
         {}},
        {"Main 10 whose decoder states only 8-bit surfaces", {{VAProfileHEVCMain10, {{VAEntrypointVLD}, yuv420}}}, {}},
        {"Main 10 whose driver states no surfaces", {{VAProfileHEVCMain10, {}}}, {P::hevcMain10}},
        {"AV1 Main with 8-bit surfaces only", {{VAProfileAV1Profile0, {{VAEntrypointVLD}, yuv420}}}, {P::av1Main8}},
        {"AV1 Main whose driver states no surfaces", {{VAProfileAV1Profile0, {}}}, {P::av1Main8}},
    };
    for (const auto &c : cases) {
        StandInVaapiDriver driver(c.offered);
        EXPECT_EQ(hardwareDecodeProfiles(driver), c.expected) << c.what;
    }
}

// H.264 always decodes here, and the defaults describe a machine with no hardware profiles and no
// screen. The lambdas capture by value, so the probe stays valid after the arguments are gone.
VideoPlatformProbe probe(bool hevc, bool av1, HardwareDecodeProfiles hardware = {},
                         std::optional<DisplayCharacteristics> display = std::nullopt)
{
    VideoPlatformProbe p;
    p.decodesH264 = [] { return true; };
    p.decodesHEVC = [hevc] { return hevc; };
    p.decodesAV1 = [av1] { return av1; };
    p.hardwareProfiles = [hardware] { return hardware; };
    p.display = [display] { return display; };
    return p;
}

TEST(LocalVideoCapabilities, CodecsFollowTheDecodersAndTenBitTheGPUAndThePreference)
{
    // Every profile the detection tests use, for cases where the hardware must not be the limit.
    const HardwareDecodeProfiles gpu{P::h264, P::hevcMain, P::hevcMain10, P::av1Main8, P::av1Main10};
    const struct
    {
        const char *what;
        bool hevc;
        bool av1;
        HardwareDecodeProfiles hardware;
        ColorModePreference preference;
        std::set<VideoCodec> codecs;
        // True in only one case: HEVC Main 10 is in the hardware set and the preference allows ten
        // bits. A software decoder, HEVC Main, or 10-bit AV1 without HEVC Main 10 leaves it false,
        // and forceSDR8 turns it off even on the full GPU.
        bool tenBit;
    } cases[] = {
        {"no HEVC decoder", false, false, {}, ColorModePreference::preferHDR, {VideoCodec::h264}, false},
        {"software HEVC only", true, false, {}, ColorModePreference::preferSDR10,
         {VideoCodec::h264, VideoCodec::h265}, false},
        {"GPU with HEVC Main 10", true, false, {P::hevcMain, P::hevcMain10}, ColorModePreference::preferSDR10,
         {VideoCodec::h264, VideoCodec::h265}, true},
        {"GPU with HEVC Main only", true, false, {P::hevcMain}, ColorModePreference::preferHDR,
         {VideoCodec::h264, VideoCodec::h265}, false},
        {"10-bit AV1 alone is no 10-bit path", true, true, {P::av1Main10}, ColorModePreference::preferSDR10,
         {VideoCodec::h264, VideoCodec::h265, VideoCodec::av1}, false},
        {"forceSDR8 on a full GPU", true, true, gpu, ColorModePreference::forceSDR8,
         {VideoCodec::h264, VideoCodec::h265, VideoCodec::av1}, false},
    };
    for (const auto &c : cases) {
        const auto capabilities = LocalVideoCapabilities::detect(c.preference, probe(c.hevc, c.av1, c.hardware));
        EXPECT_EQ(capabilities.supportedCodecs, c.codecs) << c.what;
        EXPECT_EQ(capabilities.supportsHardware10BitDecode, c.tenBit) << c.what;
        // The pixel formats do not follow the ten-bit result: x420 and xf20 are expected even in
        // the cases where tenBit is false.
        EXPECT_EQ(capabilities.supportedPixelFormats,
                  (std::set<quint32>{fourCharacterCode("420v"), fourCharacterCode("420f"),
                                     fourCharacterCode("x420"), fourCharacterCode("xf20")}));
    }

    // The sets per codec are finer than the single flag. AV1 is listed as 10-bit here because
    // av1Main10 is present, though on its own it would not set supportsHardware10BitDecode. H.264
    // is in the hardware set but not in the 10-bit one.
    const auto full = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10, probe(true, true, gpu));
    EXPECT_EQ(full.hardwareDecodedCodecs, (std::set<VideoCodec>{VideoCodec::h264, VideoCodec::h265, VideoCodec::av1}));
    EXPECT_EQ(full.hardware10BitDecodedCodecs, (std::set<VideoCodec>{VideoCodec::h265, VideoCodec::av1}));
}

// What the session asks the server for in automatic, as the request body computes it.
StreamColorMode automaticRequest(const LocalVideoCapabilities &local)
{
    // The account is set to allow HDR, so that the result is decided by what was detected locally.
    ColorCapabilities colour;
    colour.tenBitDecodeAvailable = local.supportsHardware10BitDecode;
    colour.supportsHDRRendering = local.supportsHDRRendering;
    colour.displaySupportsHDR = local.displaySupportsHDR;
    colour.accountAllowsHDR = true;
    return requestedColorConfiguration(ColorModePreference::automatic, colour, false).mode;
}

TEST(LocalVideoCapabilities, AutomaticAsksForTenBitOnlyWhereTheGPUDecodesIt)
{
    // Both codecs decode, but the hardware set is empty, so automatic must stay at 8 bits although
    // the preference given to detect allows ten.
    const auto softwareOnly = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10, probe(true, true));
    EXPECT_EQ(automaticRequest(softwareOnly), StreamColorMode::sdr8);
    // HEVC Main 10 in hardware raises the request to ten bits. The probe has no screen, and the
    // expected mode is SDR rather than HDR.
    const auto gpu = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                    probe(true, false, {P::hevcMain, P::hevcMain10}));
    EXPECT_EQ(automaticRequest(gpu), StreamColorMode::sdr10);
}

TEST(LocalVideoCapabilities, DisplayComesFromTheScreenOrTheConfiguredDefault)
{
    // The fallback differs from the screen below in size and refresh rate, so comparing the whole
    // value shows which of the two was taken.
    const DisplayCharacteristics fallback{1280, 720, 30.0, true};
    const auto headless = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                         probe(true, false), fallback);
    EXPECT_EQ(headless.display, fallback);
    EXPECT_FALSE(headless.supportsExtendedDynamicRange); // no screen to judge headroom by

    const DisplayCharacteristics screen{2560, 1600, 144.0, true};
    // The same fallback is passed again, and the screen must win over it because the probe now
    // reports one.
    const auto shown = LocalVideoCapabilities::detect(ColorModePreference::preferSDR10,
                                                      probe(true, false, {}, screen), fallback);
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
    // Only the two codecs known to be present are checked. AV1 is left open, because it may or may
    // not be there.
    EXPECT_TRUE(capabilities.supportedCodecs.contains(VideoCodec::h264));
    EXPECT_TRUE(capabilities.supportedCodecs.contains(VideoCodec::h265));
    EXPECT_EQ(capabilities.display, DisplayCharacteristics{});
    // Without a render node nothing here is hardware, however many software decoders there are.
    if (QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty()) {
        // With a render node nothing is asserted about hardware, since the GPU behind it may
        // decode any set of profiles or none. QDir::System is needed in the filter above because
        // device nodes are not regular files.
        EXPECT_FALSE(capabilities.supportsHardware10BitDecode);
        EXPECT_TRUE(capabilities.hardwareDecodedCodecs.empty());
        EXPECT_TRUE(capabilities.hardware10BitDecodedCodecs.empty());
    }
}

} // namespace
} // namespace veltrana
