#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/rtc/RtcError.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;

namespace {

struct WatchingClient : Client
{
    std::vector<PeerConnectionState> connectionStates;
    std::vector<std::string> channelStates; // label of each channel that reported a change
    void onConnectionState(PeerConnection &, PeerConnectionState s) override { connectionStates.push_back(s); }
    void onStateChange(DataChannel &c) override { channelStates.push_back(c.label()); }
};

class LoopbackClose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = makeGstPeerConnectionFactory({}, {});
        pc = factory->createPeerConnection(loopbackConfiguration(), &client);
        input = pc->createDataChannel("input_channel_v1", {});
        stats = pc->createDataChannel("stats_channel", {.ordered = false, .maxRetransmits = 0});
        input->setObserver(&client);
        stats->setObserver(&client);
        ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
        ASSERT_TRUE(waitUntil([&] {
            return client.control && client.control->readyState() == DataChannelState::open
                && input->readyState() == DataChannelState::open && stats->readyState() == DataChannelState::open;
        })) << "channels did not open";
        input->sendText("hello");
        ASSERT_TRUE(waitUntil([&] { return client.received("input_channel_v1", "echo:hello"); }));
    }

    std::unique_ptr<PeerConnectionFactory> factory;
    WatchingClient client;
    std::unique_ptr<PeerConnection> pc;
    LoopbackServerPeer server{"H264"};
    std::shared_ptr<DataChannel> input;
    std::shared_ptr<DataChannel> stats;
};

} // namespace

// Our close tells the peer at once (stream resets, then the DTLS close notice), instead of
// leaving it to find out when ICE gives up (many seconds later). Unloaded the resets are answered
// in tens of milliseconds. On a busy machine they may miss close()'s short wait; the ABORT that
// follows then ends the association, which ends every channel with it (our GStreamer test peer
// reports only the association, so that is what is asked of it then).
TEST_F(LoopbackClose, thePeerSeesOurChannelsClosedSoonAfterOurClose)
{
    ASSERT_FALSE(server.clientChannelsClosed());
    QElapsedTimer clock;
    clock.start();
    pc->close();
    const qint64 closing = clock.elapsed();
    EXPECT_TRUE(waitUntil([&] { return server.clientChannelsClosed() || server.associationEnded(); },
                          std::chrono::milliseconds(3000)))
        << "the server still has our channels open and its association up " << clock.elapsed()
        << " ms after our close";
    // A close that did not wait out its bound saw the resets answered: the peer closed them too.
    if (closing < 300) {
        EXPECT_TRUE(waitUntil([&] { return server.clientChannelsClosed(); }, std::chrono::milliseconds(3000)))
            << "our close saw the resets answered within " << closing << " ms, yet the server has channels open";
    }
    // close() waits for the resets and the pipeline's stop, each within its own bound.
    EXPECT_LT(closing, 4000) << "close() itself took " << closing << " ms";
    std::fprintf(stderr, "close took %lld ms; the peer saw %s after %lld ms\n", (long long)closing,
                 server.clientChannelsClosed() ? "the channels closed" : "the association end", (long long)clock.elapsed());
}

// Beyond the channels, the association itself ends at once (our ABORT), rather than when the
// server's heartbeats go unanswered, minutes later. The bound leaves room for a busy machine.
TEST_F(LoopbackClose, thePeerSeesTheAssociationEndSoonAfterOurClose)
{
    ASSERT_FALSE(server.associationEnded());
    QElapsedTimer clock;
    clock.start();
    pc->close();
    EXPECT_TRUE(waitUntil([&] { return server.associationEnded(); }, std::chrono::milliseconds(3000)))
        << "the server's association is still up " << clock.elapsed() << " ms after our close";
}

// The server closing its end: every channel of ours closes and the connection fails within a
// second, while ICE alone would stay up.
TEST_F(LoopbackClose, aCloseFromTheServerClosesOurChannelsAndFailsTheConnectionWithinASecond)
{
    client.channelStates.clear();
    QElapsedTimer clock;
    clock.start();
    server.close();
    const bool ended = waitUntil(
        [&] {
            return pc->connectionState() == PeerConnectionState::failed && input->readyState() == DataChannelState::closed
                && stats->readyState() == DataChannelState::closed && client.control->readyState() == DataChannelState::closed;
        },
        std::chrono::milliseconds(1000));
    EXPECT_TRUE(ended) << "after " << clock.elapsed() << " ms: connection " << int(pc->connectionState()) << ", input "
                       << int(input->readyState()) << ", stats " << int(stats->readyState()) << ", control "
                       << int(client.control->readyState());
    ASSERT_FALSE(client.connectionStates.empty());
    EXPECT_EQ(client.connectionStates.back(), PeerConnectionState::failed);
    for (const char *label : {"input_channel_v1", "stats_channel", "control_channel"})
        EXPECT_NE(std::find(client.channelStates.begin(), client.channelStates.end(), label), client.channelStates.end())
            << label << " reported no state change";
    EXPECT_THROW(input->sendText("after the end"), RtcError);
    std::fprintf(stderr, "the client saw the server's close after %lld ms\n", (long long)clock.elapsed());
    pc->close();
}
