/*
 * Tests how decoding moves from a hardware backend to software, first by opening sessions directly
 * and then through the recovering H.265 and AV1 decoders. Failures arrive in three forms: a typed
 * exception from a chain that cannot open, a list of skipped backends from a chain that can, and a
 * status of -1 from a decoder. The refusal tests feed fixture streams to sessions whose device
 * opener is replaced, which makes the hardware path fail the same way on any machine.
 */
#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace veltrana {
namespace {

TEST(VideoDecodeSessionTest, ChainFallsBackFromHardwareWithATypedFailure)
{
    for (const DecodedCodec codec : {DecodedCodec::h265, DecodedCodec::av1}) {
        std::vector<DecoderSessionError> failures;
        try {
            const auto hardware = openDecodeSession(codec, {DecoderBackend::vaapi});
            // The skip returns from the whole test, so on a machine with VAAPI the remaining codec
            // is not tried either.
            GTEST_SKIP() << "this machine decodes with VAAPI";
        } catch (const DecoderSessionError &error) {
            EXPECT_EQ(error.backend(), DecoderBackend::vaapi);
            EXPECT_TRUE(error.kind() == DecoderSessionError::Kind::hardwareDeviceUnavailable
                        || error.kind() == DecoderSessionError::Kind::hardwareProfileUnsupported);
        }
        // The same failure that was thrown above is now only recorded, because a later backend in
        // the chain opens. One entry, for VAAPI, shows that hardware was tried before software.
        const auto session = openDecodeSession(codec, defaultDecoderChain(), &failures);
        EXPECT_EQ(session->backend(), DecoderBackend::software);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front().backend(), DecoderBackend::vaapi);
    }
}

TEST(VideoDecodeSessionTest, DecoderWithNoWorkingBackendFailsEachUnitCleanly)
{
    const auto units = testing::readFixtureStream("h265-main.bin");
    CloudVideoDecoderH265 decoder({DecoderBackend::vaapi});
    // Zero means the unit was decoded, which a chain of VAAPI alone can manage only where the
    // hardware works.
    if (decoder.decode(units[0].bytes, 0, true) == 0)
        GTEST_SKIP() << "this machine decodes with VAAPI";
    EXPECT_FALSE(decoder.sessionBackend());
    EXPECT_EQ(decoder.decode(units[1].bytes, 1, false), -1);
    // An empty chain has nothing to open. The decoder must still be constructible and report the
    // problem per unit as -1.
    CloudVideoDecoderAV1 none(std::vector<DecoderBackend>{});
    EXPECT_EQ(none.decode(testing::readFixtureStream("av1-8bit.bin")[0].bytes, 0, true), -1);
}

// Stands in for a VAAPI device that opens but supports no profile: libavcodec's hardware set-up
// fails at the first picture exactly as with a real device that refuses the stream. No GPU needed.
struct RefusingDevice
{
    // Shared, because the openers are copied into sessions and decoders; each copy then counts in
    // the same integer, and the test reads it here.
    std::shared_ptr<int> opens = std::make_shared<int>(0);

    [[nodiscard]] HardwareDeviceOpener opener() const
    {
        // Returns 0, success in libav terms, but leaves the out pointer untouched.
        return [opens = opens](AVBufferRef **) {
            ++*opens;
            return 0;
        };
    }
    [[nodiscard]] DecodeSessionOpener sessions() const
    {
        // The device opener is made once, when sessions() is called, and reused for each session
        // opened later, so rebuilds add to the same count.
        return [device = opener()](DecodedCodec codec, const std::vector<DecoderBackend> &chain,
                                   std::vector<DecoderSessionError> *failures) -> std::unique_ptr<DecodeSession> {
            return openDecodeSession(codec, chain, failures, device);
        };
    }
};

// libavcodec's H.265 decoder goes on in software inside the refused session; its pictures are in
// system memory already and must not be "downloaded" from a hardware surface they never had.
TEST(VideoDecodeSessionTest, RefusingHardwareSessionNeverCrashesOnItsSoftwarePictures)
{
    for (const char *file : {"h265-main.bin", "h265-main10.bin"}) {
        SCOPED_TRACE(file);
        RefusingDevice device;
        // Built directly and not through a chain, so the pictures below come from this one refused
        // session and not from a software replacement.
        VideoDecodeSession session(DecodedCodec::h265, DecoderBackend::vaapi, device.opener());
        AVFrame *picture = av_frame_alloc();
        int pictures = 0;
        for (const auto &unit : testing::readFixtureStream(file)) {
            (void)session.send(unit.bytes);
            // One unit may yield no picture or several, so the session is drained before the next
            // unit goes in.
            while (session.receive(picture) == 0) {
                EXPECT_NE(picture->format, AV_PIX_FMT_VAAPI);
                EXPECT_NE(picture->data[0], nullptr);
                ++pictures;
                // Releases the picture's buffers but keeps the frame itself for the next receive.
                av_frame_unref(picture);
            }
        }
        av_frame_free(&picture);
        // Without this the checks inside the loop would pass on a session that produced nothing.
        EXPECT_GT(pictures, 0);
        EXPECT_TRUE(session.hardwareRefused());
    }
}

// The stream goes on in software from its very first unit, and the refused backend is asked once.
TEST(VideoDecodeSessionTest, RefusedHardwareSetUpMovesTheStreamToSoftware)
{
    const struct
    {
        const char *file;
        DecodedCodec codec;
        int bitDepth;
    } streams[] = {
        {"h265-main.bin", DecodedCodec::h265, 8},
        {"h265-main10.bin", DecodedCodec::h265, 10},
        {"av1-8bit.bin", DecodedCodec::av1, 8},
        {"av1-10bit.bin", DecodedCodec::av1, 10},
    };
    for (const auto &stream : streams) {
        SCOPED_TRACE(stream.file);
        const auto units = testing::readFixtureStream(stream.file);
        RefusingDevice device;
        std::unique_ptr<RecoveringVideoDecoder> decoder;
        if (stream.codec == DecodedCodec::h265)
            decoder = std::make_unique<CloudVideoDecoderH265>(defaultDecoderChain(), device.sessions());
        else
            decoder = std::make_unique<CloudVideoDecoderAV1>(defaultDecoderChain(), device.sessions());
        std::vector<int> depths;
        decoder->setCallback([&](DecodedVideoFrame frame) { depths.push_back(frame.bitDepth()); });
        for (std::size_t i = 0; i < units.size(); ++i)
            EXPECT_EQ(decoder->decode(units[i].bytes, std::uint32_t(i), units[i].key), 0) << i;
        // Exactly one picture per unit, each at the stream's own depth: the unit on which the
        // hardware set-up failed is not lost, and 10-bit streams are not reduced to 8.
        EXPECT_EQ(depths, std::vector<int>(units.size(), stream.bitDepth));
        EXPECT_EQ(decoder->sessionBackend(), DecoderBackend::software);
        // A later rebuild does not go back to the device that refused.
        decoder->outputErrorSlot().store(decoderStatusFor(DecoderFault::malfunction));
        // The stored malfunction makes the decoder rebuild its session, and the key unit gives the
        // new session a point to start from. The open count stays at 1 across both sessions.
        EXPECT_EQ(decoder->decode(units[0].bytes, 99, true), 0);
        EXPECT_EQ(*device.opens, 1);
    }
}

TEST(VideoDecodeSessionTest, StatusesMapToTheRecoveryRules)
{
    // Each fault goes to a status and back, so no two faults may share a status.
    for (const DecoderFault fault :
         {DecoderFault::none, DecoderFault::ordinary, DecoderFault::sessionUnusable, DecoderFault::malfunction})
        EXPECT_EQ(classifyDecoderStatus(decoderStatusFor(fault)), fault);
    EXPECT_EQ(classifyDecoderStatus(missingPictureStatus()), DecoderFault::ordinary);
}

} // namespace
} // namespace veltrana
