/*
 * Checks what I420FrameConverter::present makes of an 8-bit three-plane picture: a held pixel
 * buffer with BT.709 on all three colour attachments and centred chroma, which DecodedVideoFormat
 * then reads as 8-bit SDR in video range, and an empty result for input it cannot hold.
 */
#include "VeltranaPhone/media/I420FrameConverter.h"

#include "tests/media/VideoTestFrames.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(I420FrameConverter, TagsEveryPictureAsBT709CentreSited)
{
    const PixelBufferRef held = I420FrameConverter::present(testing::i420Buffer(64, 32));
    ASSERT_TRUE(held);
    const PixelBufferAttachment bt709{QStringLiteral("ITU_R_709_2"), true};
    EXPECT_EQ(held->description().yCbCrMatrix, bt709);
    EXPECT_EQ(held->description().colorPrimaries, bt709);
    EXPECT_EQ(held->description().transferFunction, bt709);
    EXPECT_EQ(held->chromaLocation(), QStringLiteral("Center"));
    // Held as they are, the planes keep the decoder's layout: 8-bit, three planes, video range.
    EXPECT_EQ(held->pixelFormat(), fourCharacterCode("y420"));
    const DecodedVideoFormat format = DecodedVideoFormat::inspect(held->description(), VideoDecoderPath::softwareI420);
    EXPECT_EQ(format.mode, DetectedColorMode::sdr8);
    EXPECT_EQ(format.bitDepth, 8);
    EXPECT_EQ(format.colorRange, QStringLiteral("Video"));
}

TEST(I420FrameConverter, RefusesEmptyAndMalformedPictures)
{
    auto empty = testing::i420Buffer(16, 16);
    empty->width = 0;
    auto truncated = testing::i420Buffer(16, 16);
    // A 16x16 picture in 4:2:0 needs 8 x 8 = 64 bytes of V, so ten are too few. Y and U stay
    // whole, so a check of those planes alone would miss it.
    truncated->v = truncated->v.first(10);
    EXPECT_FALSE(I420FrameConverter::present(empty));
    EXPECT_FALSE(I420FrameConverter::present(truncated));
    EXPECT_FALSE(I420FrameConverter::present(nullptr));
}

} // namespace
} // namespace veltrana
