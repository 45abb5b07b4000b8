#include "VeltranaPhone/media/I420FrameConverter.h"

#include "tests/media/VideoTestFrames.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(I420FrameConverter, OddSizeIsCopiedRowByRowAndChromaInterleaved)
{
    auto source = testing::i420Buffer(1921, 1081, 3);
    for (int row = 0; row < 1081; ++row)
        for (int column = 0; column < 1921; ++column)
            testing::writable(source->y)[std::size_t(row) * source->strideY + column] = std::uint8_t(row * 7 + column);
    for (int row = 0; row < 541; ++row)
        for (int column = 0; column < 961; ++column) {
            testing::writable(source->u)[std::size_t(row) * source->strideU + column] = std::uint8_t(row + column);
            testing::writable(source->v)[std::size_t(row) * source->strideV + column] = std::uint8_t(row * 3 - column);
        }

    I420FrameConverter converter;
    const PixelBufferRef buffer = converter.convert(*source);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormat(), fourCharacterCode("420v"));
    EXPECT_EQ(buffer->bytesPerRow(0), 1984); // 64-byte rows make the stride differ from the width
    EXPECT_EQ(buffer->planeHeight(1), 541);
    EXPECT_GE(buffer->bytesPerRow(1), 961 * 2);
    for (int row : {0, 1, 540, 1080})
        for (int column : {0, 1, 1919, 1920})
            ASSERT_EQ(buffer->planeData(0)[std::size_t(row) * 1984 + column], std::uint8_t(row * 7 + column))
                << row << "," << column;
    const int chromaStride = buffer->bytesPerRow(1);
    for (int row : {0, 270, 540})
        for (int column : {0, 480, 960}) {
            const std::uint8_t *pair = buffer->planeData(1) + std::size_t(row) * chromaStride + 2 * column;
            EXPECT_EQ(pair[0], std::uint8_t(row + column));
            EXPECT_EQ(pair[1], std::uint8_t(row * 3 - column));
        }
}

TEST(I420FrameConverter, TagsEveryPictureAsBT709CentreSited)
{
    I420FrameConverter converter;
    const PixelBufferRef copied = converter.convert(*testing::i420Buffer(64, 32));
    const PixelBufferRef held = I420FrameConverter::present(testing::i420Buffer(64, 32));
    for (const PixelBufferRef &buffer : {copied, held}) {
        ASSERT_TRUE(buffer);
        const PixelBufferAttachment bt709{QStringLiteral("ITU_R_709_2"), true};
        EXPECT_EQ(buffer->description().yCbCrMatrix, bt709);
        EXPECT_EQ(buffer->description().colorPrimaries, bt709);
        EXPECT_EQ(buffer->description().transferFunction, bt709);
        EXPECT_EQ(buffer->chromaLocation(), QStringLiteral("Center"));
    }
    // Held as they are, the planes keep the decoder's layout: 8-bit, three planes, video range.
    EXPECT_EQ(held->pixelFormat(), fourCharacterCode("y420"));
    const DecodedVideoFormat format = DecodedVideoFormat::inspect(held->description(), VideoDecoderPath::softwareI420);
    EXPECT_EQ(format.mode, DetectedColorMode::sdr8);
    EXPECT_EQ(format.bitDepth, 8);
    EXPECT_EQ(format.colorRange, QStringLiteral("Video"));
}

TEST(I420FrameConverter, RefusesEmptyAndMalformedPicturesWithoutTouchingThePool)
{
    I420FrameConverter converter;
    auto empty = testing::i420Buffer(16, 16);
    empty->width = 0;
    EXPECT_FALSE(converter.convert(*empty));
    auto truncated = testing::i420Buffer(16, 16);
    truncated->v = truncated->v.first(10);
    EXPECT_FALSE(converter.convert(*truncated));
    EXPECT_FALSE(converter.currentPool());
    EXPECT_FALSE(I420FrameConverter::present(empty));
    EXPECT_FALSE(I420FrameConverter::present(truncated));
    EXPECT_FALSE(I420FrameConverter::present(nullptr));
}

TEST(I420FrameConverter, PoolFollowsTheFrameSize)
{
    I420FrameConverter converter;
    ASSERT_TRUE(converter.convert(*testing::i420Buffer(64, 32)));
    const auto first = converter.currentPool();
    ASSERT_TRUE(converter.convert(*testing::i420Buffer(64, 32)));
    EXPECT_EQ(converter.currentPool(), first);
    ASSERT_TRUE(converter.convert(*testing::i420Buffer(32, 64)));
    const auto second = converter.currentPool();
    EXPECT_NE(second, first);
    ASSERT_TRUE(converter.convert(*testing::i420Buffer(64, 32)));
    EXPECT_NE(converter.currentPool(), second);
}

TEST(I420FrameConverter, SeventhOutstandingBufferIsRefusedUntilOneReturns)
{
    I420FrameConverter converter;
    const auto source = testing::i420Buffer(32, 32);
    std::vector<PixelBufferRef> held;
    for (int i = 0; i < I420FrameConverter::allocationThreshold; ++i) {
        held.push_back(converter.convert(*source));
        ASSERT_TRUE(held.back()) << i;
    }
    EXPECT_FALSE(converter.convert(*source));
    held.pop_back();
    EXPECT_TRUE(converter.convert(*source));
}

} // namespace
} // namespace veltrana
