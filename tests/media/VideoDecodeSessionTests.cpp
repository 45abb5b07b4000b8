#include "FixtureStreams.h"

#include "VeltranaPhone/media/CloudVideoDecoderAV1.h"
#include "VeltranaPhone/media/CloudVideoDecoderH265.h"
#include "VeltranaPhone/media/VideoDecodeSession.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(VideoDecodeSessionTest, ChainFallsBackFromHardwareWithATypedFailure)
{
    for (const DecodedCodec codec : {DecodedCodec::h265, DecodedCodec::av1}) {
        std::vector<DecoderSessionError> failures;
        try {
            const auto hardware = openDecodeSession(codec, {DecoderBackend::vaapi});
            GTEST_SKIP() << "this machine decodes with VAAPI";
        } catch (const DecoderSessionError &error) {
            EXPECT_EQ(error.backend(), DecoderBackend::vaapi);
            EXPECT_TRUE(error.kind() == DecoderSessionError::Kind::hardwareDeviceUnavailable
                        || error.kind() == DecoderSessionError::Kind::hardwareProfileUnsupported);
        }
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
    if (decoder.decode(units[0].bytes, 0, true) == 0)
        GTEST_SKIP() << "this machine decodes with VAAPI";
    EXPECT_FALSE(decoder.sessionBackend());
    EXPECT_EQ(decoder.decode(units[1].bytes, 1, false), -1);
    CloudVideoDecoderAV1 none(std::vector<DecoderBackend>{});
    EXPECT_EQ(none.decode(testing::readFixtureStream("av1-8bit.bin")[0].bytes, 0, true), -1);
}

TEST(VideoDecodeSessionTest, StatusesMapToTheRecoveryRules)
{
    for (const DecoderFault fault :
         {DecoderFault::none, DecoderFault::ordinary, DecoderFault::sessionUnusable, DecoderFault::malfunction})
        EXPECT_EQ(classifyDecoderStatus(decoderStatusFor(fault)), fault);
    EXPECT_EQ(classifyDecoderStatus(missingPictureStatus()), DecoderFault::ordinary);
}

} // namespace
} // namespace veltrana
