#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltrana {
namespace {

std::uint16_t word(const std::vector<std::uint8_t> &plane, std::size_t index)
{
    std::uint16_t value;
    std::memcpy(&value, plane.data() + 2 * index, 2);
    return value;
}

// Through the stack's decoder interface, as the peer connection drives it.
TEST(RtcFrameConversionTest, StackInterfaceDeliversPackedFramesInItsFormats)
{
    const struct
    {
        const char *file;
        bool av1;
        rtc::PixelFormat format;
    } cases[] = {
        {"h265-main.bin", false, rtc::PixelFormat::i420},
        {"h265-main10.bin", false, rtc::PixelFormat::p010},
        {"av1-8bit.bin", true, rtc::PixelFormat::i420},
        {"av1-10bit.bin", true, rtc::PixelFormat::p010},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<RecoveringVideoDecoder> decoder;
        if (c.av1)
            decoder = std::make_unique<CloudVideoDecoderAV1>();
        else
            decoder = std::make_unique<CloudVideoDecoderH265>();
        std::vector<rtc::VideoFrame> frames;
        decoder->setFrameCallback([&](rtc::VideoFrame frame) { frames.push_back(std::move(frame)); });
        const auto units = testing::readFixtureStream(c.file);
        rtc::EncodedVideoFrame delta{units[1].bytes, 7, {}, false};
        EXPECT_EQ(decoder->decode(delta), rtc::DecodeResult::needKeyFrame);
        rtc::EncodedVideoFrame key{units[0].bytes, 9, {}, false};
        ASSERT_EQ(decoder->decode(key), rtc::DecodeResult::ok);
        EXPECT_EQ(decoder->decode(rtc::EncodedVideoFrame{}), rtc::DecodeResult::error);
        ASSERT_EQ(frames.size(), 1u);
        const rtc::VideoFrame &frame = frames.front();
        EXPECT_EQ(frame.format, c.format);
        EXPECT_EQ(frame.rtpTimestamp, 9u);
        EXPECT_EQ(frame.width, 160);
        EXPECT_EQ(frame.height, 96);
        if (c.format == rtc::PixelFormat::i420) {
            ASSERT_EQ(frame.planes.size(), 3u);
            EXPECT_EQ(frame.planes[0].size(), 160u * 96u);
            EXPECT_EQ(frame.planes[1].size(), 80u * 48u);
            EXPECT_EQ(frame.strides, (std::vector<int>{160, 80, 80}));
        } else {
            ASSERT_EQ(frame.planes.size(), 2u);
            EXPECT_EQ(frame.planes[0].size(), 160u * 96u * 2u);
            EXPECT_EQ(frame.planes[1].size(), 160u * 48u * 2u);
            EXPECT_EQ(frame.strides, (std::vector<int>{320, 320}));
            // The 10 bits sit at the top of each word; picture content is not flat black.
            std::uint16_t brightest = 0;
            for (std::size_t i = 0; i < 160u * 96u; ++i) {
                EXPECT_EQ(word(frame.planes[0], i) & 0x3F, 0) << i;
                brightest = std::max(brightest, word(frame.planes[0], i));
            }
            EXPECT_GT(brightest, 0x4000);
            // U and V interleave, each shifted from the decoder's own planar picture.
            std::unique_ptr<RecoveringVideoDecoder> reference;
            if (c.av1)
                reference = std::make_unique<CloudVideoDecoderAV1>();
            else
                reference = std::make_unique<CloudVideoDecoderH265>();
            std::optional<DecodedVideoFrame> planar;
            reference->setCallback([&](DecodedVideoFrame f) { planar = std::move(f); });
            ASSERT_EQ(reference->decode(units[0].bytes, 9, true), 0);
            ASSERT_TRUE(planar);
            for (const int x : {0, 1, 17, 79}) {
                for (const int y : {0, 47}) {
                    std::uint16_t u, v;
                    std::memcpy(&u, planar->plane(1) + y * planar->stride(1) + 2 * x, 2);
                    std::memcpy(&v, planar->plane(2) + y * planar->stride(2) + 2 * x, 2);
                    EXPECT_EQ(word(frame.planes[1], std::size_t(y * 160 + 2 * x)), std::uint16_t(u << 6)) << x << "," << y;
                    EXPECT_EQ(word(frame.planes[1], std::size_t(y * 160 + 2 * x + 1)), std::uint16_t(v << 6)) << x << "," << y;
                }
            }
        }
    }
}

} // namespace
} // namespace veltrana
