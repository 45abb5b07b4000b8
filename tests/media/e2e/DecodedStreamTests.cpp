#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/media/SharedPeerConnectionFactory.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;

namespace {

struct PictureSink : VideoSink
{
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<bool> planesMatch{true};

    void onFrame(const VideoFrame &frame) override
    {
        width = frame.width;
        height = frame.height;
        const std::size_t luma = std::size_t(frame.strides.empty() ? 0 : frame.strides[0]) * std::size_t(frame.height);
        if (frame.planes.empty() || frame.planes[0].size() != luma)
            planesMatch = false;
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
