/*
 * Checks how a decoded picture's description is turned into a video format: colour mode, bit
 * depth, chroma layout and pixel format name. Descriptions come from a helper or are built
 * directly, pass through DecodedVideoFormat::inspect, and the result is compared, written to JSON
 * and read back. The last test covers the cache in front of inspect, which skips the work while
 * description and decoder path stay the same.
 */
#include "VeltranaPhone/core/Errors.h"
#include "VeltranaPhone/media/DecodedVideoFormat.h"
#include "VeltranaPhone/media/LocalVideoCapabilities.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// H.273 code points: primaries 1 BT.709, 9 BT.2020; transfer 1 BT.709, 16 PQ, 18 HLG, 2 unspecified.
PixelBufferDescription picture(bool semiPlanar, int bitDepth, int primaries, int transfer,
                               bool mastering = false)
{
    return describeDecodedPicture(1920, 1080, semiPlanar, bitDepth, false, primaries, transfer, 1,
                                  mastering, false);
}

// Ten bits alone do not make HDR: primaries 9 with transfer 16 give hdr10, BT.709 tags give sdr10,
// and HLG stays unknown10Bit. An unspecified transfer gives unknown8Bit. The softwareI420 path
// reports sdr8 even for a 10-bit PQ picture.
TEST(DecodedVideoFormat, ColourModeFromDepthAndTags)
{
    const struct
    {
        PixelBufferDescription buffer;
        VideoDecoderPath path;
        DetectedColorMode mode;
        const char *name;
    } cases[] = {
        {picture(true, 8, 1, 1), VideoDecoderPath::hardware, DetectedColorMode::sdr8, "420v"},
        {picture(true, 10, 9, 16, true), VideoDecoderPath::hardware, DetectedColorMode::hdr10, "x420"},
        {picture(true, 10, 1, 1), VideoDecoderPath::hardware, DetectedColorMode::sdr10, "x420"},
        {picture(true, 10, 9, 18), VideoDecoderPath::hardware, DetectedColorMode::unknown10Bit, "x420"},
        {picture(true, 8, 1, 2), VideoDecoderPath::hardware, DetectedColorMode::unknown8Bit, "420v"},
        {picture(false, 10, 9, 16), VideoDecoderPath::softwareI420, DetectedColorMode::sdr8, "p420"},
        {picture(false, 8, 1, 1), VideoDecoderPath::hardware, DetectedColorMode::sdr8, "y420"},
    };
    for (const auto &c : cases) {
        const DecodedVideoFormat format = DecodedVideoFormat::inspect(c.buffer, c.path);
        EXPECT_EQ(format.mode, c.mode) << c.name;
        EXPECT_EQ(format.pixelFormatName, QString::fromLatin1(c.name));
        EXPECT_EQ(format.chromaFormat(), ChromaFormat::yuv420);
    }
    // The mastering flag comes through as display colour volume metadata, separately from the
    // mode.
    const DecodedVideoFormat hdr = DecodedVideoFormat::inspect(picture(true, 10, 9, 16, true),
                                                               VideoDecoderPath::hardware);
    EXPECT_TRUE(hdr.hasDisplayColorVolumeMetadata);
    EXPECT_EQ(hdr.bitDepth, 10);
    EXPECT_EQ(hdr.colorRange, QStringLiteral("Video"));
}

// The same picture gives sdr8 in the table above. Once its transfer tag is marked as not
// propagating, the tag is dropped and the mode falls to unknown8Bit.
TEST(DecodedVideoFormat, NonPropagatingAttachmentsCountAsAbsent)
{
    PixelBufferDescription buffer = picture(true, 8, 1, 1);
    buffer.transferFunction->propagates = false;
    const DecodedVideoFormat format = DecodedVideoFormat::inspect(buffer, VideoDecoderPath::hardware);
    EXPECT_EQ(format.transferFunction, std::nullopt);
    EXPECT_EQ(format.mode, DetectedColorMode::unknown8Bit);
}

// Depth and chroma are worked out from the pixel format code alone and may be known independently:
// X422 has a depth of 10 but no chroma format, and 2vuy has neither.
TEST(DecodedVideoFormat, PixelFormatTableAndNameRule)
{
    const struct
    {
        quint32 code;
        std::optional<int> depth;
        std::optional<ChromaFormat> chroma;
    } cases[] = {
        {fourCharacterCode("444f"), 8, ChromaFormat::yuv444},
        {fourCharacterCode("v410"), 10, ChromaFormat::yuv444},
        {fourCharacterCode("f420"), 8, ChromaFormat::yuv420},
        {fourCharacterCode("X422"), 10, std::nullopt},
        {fourCharacterCode("a10b"), 10, std::nullopt},
        {fourCharacterCode("2vuy"), std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DecodedVideoFormat::bitDepthForPixelFormat(c.code), c.depth) << c.code;
        DecodedVideoFormat format;
        format.pixelFormat = c.code;
        EXPECT_EQ(format.chromaFormat(), c.chroma) << c.code;
    }
    // The bytes of 32 are three zeros and a space, which make no readable name, so the number
    // itself is printed.
    EXPECT_EQ(DecodedVideoFormat::fourCCName(32), QStringLiteral("32"));
}

// Tag value 2 means unspecified. Such a field is left out of the JSON rather than written as null,
// and reading it back must still give an equal format.
TEST(DecodedVideoFormat, JsonRoundTripLeavesAbsentFieldsOut)
{
    const DecodedVideoFormat format = DecodedVideoFormat::inspect(
        describeDecodedPicture(1280, 720, true, 8, true, 2, 2, 2, false, false), VideoDecoderPath::hardware);
    const QJsonObject json = format.toJson();
    EXPECT_FALSE(json.contains(QLatin1String("transferFunction")));
    EXPECT_EQ(json.value(QLatin1String("colorRange")), QStringLiteral("Full"));
    EXPECT_EQ(DecodedVideoFormat::fromJson(json), format);

    // An unknown decoder path and a missing required field both throw, instead of falling back to
    // a default.
    QJsonObject badPath = json;
    badPath.insert(QStringLiteral("decoderPath"), QStringLiteral("gpu"));
    EXPECT_THROW((void)DecodedVideoFormat::fromJson(badPath), JSONDecodeError);
    QJsonObject missing = json;
    missing.remove(QStringLiteral("width"));
    EXPECT_THROW((void)DecodedVideoFormat::fromJson(missing), JSONDecodeError);
}

TEST(DecodedVideoFormatInspectionCache, InspectsOnlyWhenTheDescriptionOrPathChanges)
{
    DecodedVideoFormatInspectionCache cache;
    const PixelBufferDescription buffer = picture(true, 8, 1, 1);
    EXPECT_TRUE(cache.resolve(buffer, VideoDecoderPath::hardware).didInspect);
    EXPECT_FALSE(cache.resolve(buffer, VideoDecoderPath::hardware).didInspect);

    // The same picture on another path must be inspected again, and its signature differs although
    // the picture does not.
    const auto software = cache.resolve(buffer, VideoDecoderPath::softwareI420);
    EXPECT_TRUE(software.didInspect);
    EXPECT_NE(VideoFormatSignature::of(*software.format),
              VideoFormatSignature::of(DecodedVideoFormat::inspect(buffer, VideoDecoderPath::hardware)));

    const auto hdr = cache.resolve(picture(true, 10, 9, 16), VideoDecoderPath::softwareI420);
    EXPECT_TRUE(hdr.didInspect);

    // An empty description yields no format and leaves the cached entry in place: the next call
    // repeats the HDR picture on the software path and needs no inspection.
    const auto empty = cache.resolve(PixelBufferDescription{}, VideoDecoderPath::hardware);
    EXPECT_FALSE(empty.format);
    EXPECT_FALSE(cache.resolve(picture(true, 10, 9, 16), VideoDecoderPath::softwareI420).didInspect);
}

} // namespace
} // namespace veltrana
