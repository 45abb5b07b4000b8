/*
 * Decodes recorded H.265 and AV1 streams and checks the result at two points: the buffer that
 * RendererVideoFrame::fromDecoded makes, and the frame that has passed through the stack's
 * callback into the renderer and its queue. Both tests walk the same table, whose rows name the
 * decoder to build and the format to expect. The second test runs the queue inside the frame
 * callback, so due render work is done before the next unit is decoded.
 */
#include "FixtureStreams.h"
#include "RendererFixture.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

struct FixtureCase
{
    const char *file;
    bool av1;
    const char *pixelFormat;
    int planes;
    DetectedColorMode mode;
    const char *transfer;
    const char *primaries;
};

// What the fixtures were encoded with: BT.709 SDR (the AV1 one in full range) and PQ/BT.2020 HDR10.
const FixtureCase fixtures[] = {
    {"h265-main.bin", false, "y420", 3, DetectedColorMode::sdr8, "ITU_R_709_2", "ITU_R_709_2"},
    {"h265-main10.bin", false, "p420", 3, DetectedColorMode::hdr10, "SMPTE_ST_2084_PQ", "ITU_R_2020"},
    {"av1-8bit.bin", true, "f420", 3, DetectedColorMode::sdr8, "ITU_R_709_2", "ITU_R_709_2"},
    {"av1-10bit.bin", true, "p420", 3, DetectedColorMode::hdr10, "SMPTE_ST_2084_PQ", "ITU_R_2020"},
};

std::unique_ptr<RecoveringVideoDecoder> makeDecoder(bool av1)
{
    if (av1)
        return std::make_unique<CloudVideoDecoderAV1>();
    return std::make_unique<CloudVideoDecoderH265>();
}

// The display reads the decoder's own planes: nothing is copied between decoder and screen.
TEST(RtcFrameConversionTest, DecodedPictureIsShownInTheDecodersOwnMemory)
{
    for (const FixtureCase &c : fixtures) {
        SCOPED_TRACE(c.file);
        auto decoder = makeDecoder(c.av1);
        std::optional<DecodedVideoFrame> decoded;
        decoder->setCallback([&](DecodedVideoFrame frame) { decoded = std::move(frame); });
        // The picture has to arrive before decode returns, since the next assertion looks for it
        // at once.
        ASSERT_EQ(decoder->decode(testing::readFixtureStream(c.file)[0].bytes, 5, true), 0);
        ASSERT_TRUE(decoded);
        const RendererVideoFrame shown = RendererVideoFrame::fromDecoded(*decoded);
        const auto *buffer = std::get_if<PixelBufferRef>(&shown.buffer);
        // get_if gives null when the variant holds another kind of buffer; the second test catches
        // a reference that is itself empty.
        ASSERT_TRUE(buffer && *buffer);
        ASSERT_EQ((*buffer)->planeCount(), c.planes);
        for (int plane = 0; plane < c.planes; ++plane) {
            // Compares addresses, not contents: a copy with identical pixels would fail here.
            EXPECT_EQ((*buffer)->planeData(plane), decoded->plane(plane)) << plane;
            EXPECT_EQ((*buffer)->bytesPerRow(plane), decoded->stride(plane)) << plane;
        }
        EXPECT_EQ(DecodedVideoFormat::fourCCName((*buffer)->pixelFormat()), QString::fromLatin1(c.pixelFormat));
        // The planes are the decoder's own and nothing shifts them, so 10-bit samples stay in the
        // low bits of their words and the buffer has to say so. For the 8-bit rows the flag must
        // be false.
        EXPECT_EQ((*buffer)->samplesInLowBits(), decoded->bitDepth() > 8);
    }
}

// Through the stack's decoder interface and into the renderer, as the peer connection drives it:
// tagged pictures on the native path, inspected for what they are, never counted as software.
TEST(RtcFrameConversionTest, TaggedPicturesReachTheRendererOnTheNativePath)
{
    for (const FixtureCase &c : fixtures) {
        SCOPED_TRACE(c.file);
        testing::RendererFixture fixture;
        std::vector<DecodedVideoFormat> formats;
        fixture.renderer->setOnDecodedVideoFormatChanged([&](const DecodedVideoFormat &f) { formats.push_back(f); });
        auto decoder = makeDecoder(c.av1);
        std::vector<std::uint32_t> timestamps;
        decoder->setFrameCallback([&](rtc::VideoFrame frame) {
            EXPECT_TRUE(frame.native);
            EXPECT_EQ(frame.planeCount(), 0u);
            timestamps.push_back(frame.rtpTimestamp);
            fixture.renderer->onFrame(frame);
            fixture.queue->runDue();
        });
        const auto units = testing::readFixtureStream(c.file);
        // Sent before any key frame, so it must be refused without a picture. If one came out,
        // timestamps would start with 7 and the count below would be one too high.
        EXPECT_EQ(decoder->decode(rtc::EncodedVideoFrame{units[1].bytes, 7, {}, false}), rtc::DecodeResult::needKeyFrame);
        // Unit i is stamped 9000 + 1500 * i, so unit 2 carries 12000, and its picture must come
        // back with the same value.
        for (std::size_t i = 0; i < units.size(); ++i)
            ASSERT_EQ(decoder->decode(rtc::EncodedVideoFrame{units[i].bytes, std::uint32_t(9000 + 1500 * i), {}, false}),
                      rtc::DecodeResult::ok);
        // A unit with no bytes is an error, not a request for a key frame, and must not add a
        // picture to the count checked next.
        EXPECT_EQ(decoder->decode(rtc::EncodedVideoFrame{}), rtc::DecodeResult::error);
        ASSERT_EQ(timestamps.size(), units.size());
        for (std::size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(timestamps[i], 9000 + 1500 * i);

        EXPECT_EQ(fixture.presenter->enqueued().size(), units.size());
        // One stream keeps one format, so the change callback must fire for the first picture and
        // stay quiet for the rest.
        ASSERT_EQ(formats.size(), 1u);
        const DecodedVideoFormat &format = formats.front();
        EXPECT_EQ(format.decoderPath, VideoDecoderPath::hardware);
        EXPECT_EQ(format.mode, c.mode);
        EXPECT_EQ(format.pixelFormatName, QString::fromLatin1(c.pixelFormat));
        EXPECT_EQ(format.width, 160);
        EXPECT_EQ(format.height, 96);
        EXPECT_EQ(format.transferFunction, QString::fromLatin1(c.transfer));
        EXPECT_EQ(format.colorPrimaries, QString::fromLatin1(c.primaries));
        EXPECT_EQ(format.chromaFormat(), ChromaFormat::yuv420);
        EXPECT_EQ(fixture.health().softwareDecodedFrames, 0);
        EXPECT_EQ(fixture.snapshot().softwareConvertedFrames, 0);
    }
}

} // namespace
} // namespace veltrana
