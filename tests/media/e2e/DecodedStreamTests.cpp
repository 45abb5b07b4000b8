#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/media/RendererVideoFrame.h"
#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;

namespace {

struct PictureSink : VideoSink
{
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<bool> planesMatch{true};
    std::atomic<int> nativeFrames{0};
    // Each picture's step from the one before, RTP clock ticks.
    std::mutex stepLock;
    std::vector<std::uint32_t> timestampSteps;
    std::optional<std::uint32_t> lastTimestamp;

    void onFrame(const VideoFrame &frame) override
    {
        {
            std::lock_guard lock(stepLock);
            if (lastTimestamp)
                timestampSteps.push_back(frame.rtpTimestamp - *lastTimestamp);
            lastTimestamp = frame.rtpTimestamp;
        }
        width = frame.width;
        height = frame.height;
        if (frame.native) {
            // Our decoders' pictures: the decoder's own buffer, ready for the display.
            const auto *native = dynamic_cast<const veltrana::NativePixelBuffer *>(frame.native.get());
            if (!native || !native->pixelBuffer()->isWellFormed() || native->pixelBuffer()->width() != frame.width
                || native->pixelBuffer()->height() != frame.height)
                planesMatch = false;
            ++nativeFrames;
        } else {
            const std::size_t luma = std::size_t(frame.strides.empty() ? 0 : frame.strides[0]) * std::size_t(frame.height);
            if (frame.planeCount() != 3 || frame.plane(0).size() < luma)
                planesMatch = false;
        }
        ++frames;
    }
};

class DecodedStream : public ::testing::TestWithParam<const char *>
{
};

// The process-wide factory, as a stream builds it: H.264 through the stack, H.265 and AV1 through
// our decoders; each arrives from the loopback server, leaves as pictures of its size, and
// recovers from loss.
TEST_P(DecodedStream, arrivesAndDecodes)
{
    const std::string codec = GetParam();
    Client client;
    auto pc = veltrana::sharedPeerConnectionFactory().createPeerConnection(loopbackConfiguration(), &client);
    LoopbackServerPeer server(codec, {320, 240, 30});
    ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
    ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; }));
    PictureSink pictures;
    client.video->addSink(&pictures);
    EXPECT_EQ(client.video->codec().name, codec);
    EXPECT_TRUE(waitUntil([&] { return pictures.frames >= 10; }, std::chrono::seconds(10)))
        << codec << ": " << pictures.frames << " pictures";
    EXPECT_EQ(pictures.width, 320);
    EXPECT_EQ(pictures.height, 240);
    EXPECT_TRUE(pictures.planesMatch);
    // H.264 is the stack's (planar, converted for display); H.265 and AV1 come from our decoders.
    EXPECT_EQ(pictures.nativeFrames > 0, codec != "H264") << codec;
    {
        // Every picture carries the RTP timestamp its unit came with, so a pacer can space them:
        // each one later than the last (modulo 2^32), most by one frame (30 fps is 3000 ticks).
        std::lock_guard lock(pictures.stepLock);
        int oneFrame = 0;
        for (const std::uint32_t step : pictures.timestampSteps) {
            EXPECT_GT(step, 0u) << codec;
            EXPECT_LT(step, 0x80000000u) << codec;
            oneFrame += step == 3000u;
        }
        EXPECT_GT(oneFrame, int(pictures.timestampSteps.size()) / 2) << codec;
    }

    // Lost packets break references; the decoders ask for a key frame and pictures come again.
    const int requests = server.keyFrameRequests();
    server.dropVideoPackets(3);
    EXPECT_TRUE(waitUntil([&] { return server.keyFrameRequests() > requests; }, std::chrono::seconds(10)))
        << codec << ": no key-frame request after loss";
    const int before = pictures.frames;
    EXPECT_TRUE(waitUntil([&] { return pictures.frames >= before + 10; }, std::chrono::seconds(10)))
        << codec << ": " << pictures.frames - before << " pictures after the loss";
    client.video->removeSink(&pictures);
    pc->close();
    client.closed = true;
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodedStream, ::testing::Values("H264", "H265", "AV1"));

} // namespace
