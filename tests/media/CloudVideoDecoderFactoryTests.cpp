/*
 * Checks how the video decoder factories route codec names to decoders and which codecs they
 * advertise. CloudVideoDecoderFactory is wrapped around a RecordingBase, whose list of requests
 * shows whether a codec was passed on and whose codec list is the input for the advertising test.
 * StackVideoDecoderFactory is tested by itself, with and without its own H.264 decoder.
 */
#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderFactory.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/SoftwareVideoDecoderH264.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using rtc::VideoCodecInfo;

// Stands for whatever the base creates; its type matches neither of the casts in the routing test.
class StubDecoder : public rtc::VideoDecoder
{
public:
    void setFrameCallback(FrameCallback) override {}
    [[nodiscard]] rtc::DecodeResult decode(const rtc::EncodedVideoFrame &) override { return rtc::DecodeResult::ok; }
};

class RecordingBase : public rtc::VideoDecoderFactory
{
public:
    explicit RecordingBase(std::vector<VideoCodecInfo> codecs) : m_codecs(std::move(codecs)) {}
    [[nodiscard]] std::unique_ptr<rtc::VideoDecoder> createDecoder(const VideoCodecInfo &codec) override
    {
        asked.push_back(codec.name);
        return std::make_unique<StubDecoder>();
    }
    [[nodiscard]] std::vector<VideoCodecInfo> supportedCodecs() const override { return m_codecs; }
    std::vector<std::string> asked;

private:
    std::vector<VideoCodecInfo> m_codecs;
};

using Entries = std::vector<std::pair<std::string, std::map<std::string, std::string>>>;

// Reduces codecs to name and parameters in their original order, so the comparison also fixes
// where added entries go.
Entries entries(const std::vector<VideoCodecInfo> &codecs)
{
    Entries out;
    for (const auto &codec : codecs)
        out.emplace_back(codec.name, codec.parameters);
    return out;
}

TEST(CloudVideoDecoderFactoryTest, SendsH265AndAV1ToOurDecodersAndTheRestToTheBase)
{
    const struct
    {
        const char *name;
        bool av1Decode;
        // AV1 goes to the base when av1Decode is false, while H.265 ignores that flag. Names match
        // in any letter case, and "hevc" counts as H.265.
        const char *expected; // "h265", "av1" or "base"
    } cases[] = {
        {"H265", true, "h265"}, {"hevc", true, "h265"}, {"h265", false, "h265"}, {"HeVc", true, "h265"},
        {"AV1", true, "av1"},   {"av1", true, "av1"},   {"AV1", false, "base"},  {"H264", true, "base"},
        {"VP9", true, "base"},
    };
    for (const auto &c : cases) {
        auto base = std::make_shared<RecordingBase>(std::vector<VideoCodecInfo>{});
        CloudVideoDecoderFactory factory(base, c.av1Decode);
        const auto decoder = factory.createDecoder({c.name, {}});
        ASSERT_TRUE(decoder) << c.name;
        const std::string got = dynamic_cast<CloudVideoDecoderH265 *>(decoder.get()) ? "h265"
            : dynamic_cast<CloudVideoDecoderAV1 *>(decoder.get())                    ? "av1"
                                                                                     : "base";
        EXPECT_EQ(got, c.expected) << c.name << " av1Decode=" << c.av1Decode;
        // "base" above only means that neither cast matched. The request count proves that the
        // base was asked exactly once, or not at all for our own decoders.
        EXPECT_EQ(base->asked.size(), got == "base" ? 1u : 0u) << c.name;
    }
}

TEST(CloudVideoDecoderFactoryTest, AdvertisesMain10BesideEachMainEntry)
{
    const VideoCodecInfo h264{"H264", {{"packetization-mode", "1"}}};
    const VideoCodecInfo main{"H265", {{"profile-id", "1"}, {"tier-flag", "0"}}};
    const VideoCodecInfo bare{"H265", {}};
    const VideoCodecInfo main10{"H265", {{"profile-id", "2"}}};
    const VideoCodecInfo rext{"hevc", {{"profile-id", "3"}}};
    // An H.265 entry without profile-id counts as Main. Main 10 copies go after all base entries
    // and keep the other parameters, so tier-flag 0 stays beside profile-id 2. One Main 10 entry
    // in the base is enough to add none, even though main10 here has no tier-flag.
    const struct
    {
        const char *name;
        std::vector<VideoCodecInfo> base;
        std::vector<VideoCodecInfo> expected;
    } cases[] = {
        {"Main and bare entries", {h264, main, bare},
         {h264, main, bare, {"H265", {{"profile-id", "2"}, {"tier-flag", "0"}}}, {"H265", {{"profile-id", "2"}}}}},
        {"Main 10 already there", {main, main10}, {main, main10}},
        {"other profiles are left alone", {rext, main}, {rext, main, {"H265", {{"profile-id", "2"}, {"tier-flag", "0"}}}}},
        {"only other profiles", {rext}, {rext}},
        {"no H.265", {h264, {"AV1", {}}}, {h264, {"AV1", {}}}},
        {"lower-case name keeps its spelling", {{"hevc", {}}}, {{"hevc", {}}, {"hevc", {{"profile-id", "2"}}}}},
    };
    for (const auto &c : cases) {
        const CloudVideoDecoderFactory factory(std::make_shared<RecordingBase>(c.base), true);
        EXPECT_EQ(entries(factory.supportedCodecs()), entries(c.expected)) << c.name;
    }
}

TEST(CloudVideoDecoderFactoryTest, StackFactoryOffersItsDefaultsAndOurDecoderForH264OnlyWhenAsked)
{
    StackVideoDecoderFactory stack;
    // Without the flag H.264 gets a null decoder, yet the number of advertised codecs still equals
    // the stack's defaults.
    EXPECT_FALSE(stack.createDecoder({"H264", {}}));
    EXPECT_FALSE(stack.createDecoder({"VP8", {}}));
    EXPECT_EQ(stack.supportedCodecs().size(), rtc::defaultVideoCodecs().size());

    // The flag adds H.264 alone, in either letter case; VP8 still yields null.
    StackVideoDecoderFactory own(true);
    EXPECT_TRUE(dynamic_cast<SoftwareVideoDecoderH264 *>(own.createDecoder({"H264", {}}).get()));
    EXPECT_TRUE(dynamic_cast<SoftwareVideoDecoderH264 *>(own.createDecoder({"h264", {}}).get()));
    EXPECT_FALSE(own.createDecoder({"VP8", {}}));
}

} // namespace
} // namespace veltrana
