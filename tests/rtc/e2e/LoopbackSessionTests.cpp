#include "tests/rtc/e2e/LoopbackHarness.h"

#include "VeltranaPhone/rtc/ReceiveBandwidthEstimate.h"
#include "VeltranaPhone/rtc/RtcError.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

extern const bool veltranaRtcPrivateNetwork;

using namespace veltrana::rtc;
using namespace veltrana::rtc::testing;
using veltrana::testing::runSync;

namespace {

const RtcStats *inboundOf(const StatsReport &report, const std::string &kind)
{
    for (const auto &[id, entry] : report)
        if (entry.type == "inbound-rtp" && entry.text("kind") && *entry.text("kind") == kind)
            return &entry;
    return nullptr;
}

class LoopbackSession : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!veltranaRtcPrivateNetwork)
            std::fprintf(stderr, "no private network namespace here: staying on the host's 127.0.0.1\n");
    }

    void start(std::shared_ptr<VideoDecoderFactory> decoders = {}, std::shared_ptr<AudioDevice> audio = {})
    {
        factory = makeGstPeerConnectionFactory(std::move(decoders), std::move(audio));
        pc = factory->createPeerConnection(loopbackConfiguration(), &client);
    }

    std::unique_ptr<PeerConnectionFactory> factory;
    Client client;
    std::unique_ptr<PeerConnection> pc;
};

} // namespace

TEST_F(LoopbackSession, answersConnectsReceivesH264AndExchangesMessagesOnBothChannelKinds)
{
    start();
    LoopbackServerPeer server("H264");
    auto input = pc->createDataChannel("input_channel_v1", {});
    auto stats = pc->createDataChannel("stats_channel", {.ordered = false, .maxRetransmits = 0});
    input->setObserver(&client);
    stats->setObserver(&client);
    ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";

    FrameCounter frames;
    ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; })) << "no video track";
    EXPECT_EQ(client.video->codec().name, "H264");
    client.video->addSink(&frames);
    EXPECT_TRUE(waitUntil([&] { return frames.frames >= 5; })) << "H.264 frames: " << frames.frames;
    EXPECT_EQ(frames.width, 320);

    ASSERT_TRUE(waitUntil([&] {
        return client.control && input->readyState() == DataChannelState::open && stats->readyState() == DataChannelState::open;
    })) << "channels did not open";
    EXPECT_EQ(client.control->label(), "control_channel");
    EXPECT_FALSE(stats->ordered());
    EXPECT_EQ(stats->maxRetransmits(), 0);

    input->sendText("hello");
    server.sendOnControlChannel("from-server");
    EXPECT_TRUE(waitUntil([&] { return client.received("input_channel_v1", "echo:hello"); }));
    EXPECT_TRUE(waitUntil([&] { return client.received("control_channel", "from-server"); }));
    // max-retransmits 0 may lose a message on a loaded loopback: a few tries, one echo suffices.
    EXPECT_TRUE(waitUntil([&] {
        stats->sendText("ping");
        return client.received("stats_channel", "echo:ping");
    }));

    // A burst larger than SCTP sends at once piles up; the low-water callback follows the drain.
    input->setBufferedAmountLowThreshold(16 * 1024);
    const std::vector<std::uint8_t> chunk(16 * 1024, 0x42);
    std::uint64_t peak = 0;
    for (int i = 0; i < 64; ++i) {
        input->send(chunk);
        peak = std::max(peak, input->bufferedAmount());
    }
    EXPECT_GT(peak, 16u * 1024u);
    EXPECT_TRUE(waitUntil([&] { return client.lowWater > 0 && input->bufferedAmount() <= 16 * 1024; }))
        << "buffered " << input->bufferedAmount();

    // Bundled streams: the video inbound stream must be found by its SSRC, not by webrtcbin's label.
    // Each inbound stream shows once its first packets are in, so poll for audio's rather than
    // assume it has arrived by now.
    StatsReport report;
    EXPECT_TRUE(waitUntil([&] {
        report = runSync(pc->getStats());
        return inboundOf(report, "audio") != nullptr;
    })) << "no inbound audio stream in the statistics";
    const RtcStats *video = inboundOf(report, "video");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->number("packetsReceived"), nullptr);
    EXPECT_GT(*video->number("packetsReceived"), 0);
    ASSERT_NE(video->text("codecId"), nullptr);
    ASSERT_TRUE(report.count(*video->text("codecId")));
    EXPECT_EQ(*report.at(*video->text("codecId")).text("mimeType"), "video/H264");
    EXPECT_EQ(inboundOf(runSync(pc->getVideoReceiverStats()), "audio"), nullptr);

    const int before = server.keyFrameRequests();
    client.video->requestKeyFrame();
    EXPECT_TRUE(waitUntil([&] { return server.keyFrameRequests() > before; })) << "PLI never reached the encoder";

    client.video->removeSink(&frames);
    pc->close();
    client.closed = true;
    server.sendOnControlChannel("after-close");
    settle(std::chrono::milliseconds(200));
    EXPECT_EQ(client.callbacksAfterClose, 0);
    EXPECT_THROW(input->sendText("late"), RtcError);
    EXPECT_THROW(runSync(pc->getStats()), RtcError);
}

// H.265 and AV1 go to our decoder factory as access units; audio plays through the custom
// device and the microphone's PCM reaches the server; loss brings a key-frame request.
class CodecSession : public LoopbackSession, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(CodecSession, deliversAccessUnitsAudioAndMicrophoneAndRecoversFromLoss)
{
    const std::string codec = GetParam();
    auto decoders = std::make_shared<RecordingDecoderFactory>();
    auto audio = std::make_shared<TestAudioDevice>();
    start(decoders, audio);
    LoopbackServerPeer server(codec);
    auto microphone = pc->addMicrophoneTrack("mic");
    ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
    EXPECT_EQ(microphone->id(), "mic");
    ASSERT_TRUE(pc->localDescription());
    EXPECT_NE(pc->localDescription()->sdp.find("msid:mic "), std::string::npos) << pc->localDescription()->sdp;

    ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; }));
    EXPECT_EQ(client.video->codec().name, codec);
    const auto &units = *decoders->units;
    EXPECT_TRUE(waitUntil([&] { return units.count >= 10 && units.keyUnits >= 1; }))
        << codec << " units " << units.count << ", key units " << units.keyUnits;
    EXPECT_TRUE(waitUntil([&] { return audio->audibleFrames > 4800; })) << "audible frames " << audio->audibleFrames;
    EXPECT_TRUE(audio->recording);
    EXPECT_TRUE(waitUntil([&] { return server.microphonePackets() > 10; })) << "microphone packets " << server.microphonePackets() << (client.errors.empty() ? "" : ", error: " + client.errors.front());

    // The loss is seen by the depacketizer, which asks for a key frame; the stream then recovers.
    const int requests = server.keyFrameRequests();
    const int keyUnits = units.keyUnits;
    server.dropVideoPackets(3);
    EXPECT_TRUE(waitUntil([&] { return server.keyFrameRequests() > requests; })) << "no key-frame request after loss; units after loss " << units.afterLoss << ", units " << units.count;
    EXPECT_TRUE(waitUntil([&] { return units.keyUnits > keyUnits; })) << "no key frame after the request; key units sent " << server.keyUnitsSent() << ", received " << units.keyUnits
        << ", units " << units.count;

    pc->close();
    EXPECT_FALSE(audio->playing);
    EXPECT_FALSE(audio->recording);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecSession, ::testing::Values("H265", "AV1"));

// A 5.1 offer is played in six channels, each where the device expects it: the server's tones
// sit on the centre and the LFE only.
TEST_F(LoopbackSession, surroundAudioReachesTheDeviceInSixChannels)
{
    auto audio = std::make_shared<TestAudioDevice>(6);
    start({}, audio);
    LoopbackServerPeer server("H264", {}, 6);
    // As the stream does: the microphone is attached before the offer arrives. Its stereo Opus
    // cannot ride on the surround section, which stays receive-only instead of failing.
    auto microphone = pc->addMicrophoneTrack("mic");
    ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
    const auto &loud = audio->loudSamples;
    EXPECT_TRUE(waitUntil([&] { return loud[2] > 4800 && loud[3] > 4800; }))
        << "centre " << loud[2] << ", LFE " << loud[3] << (client.errors.empty() ? "" : ", error: " + client.errors.front());
    for (int silent : {0, 1, 4, 5})
        EXPECT_EQ(loud[std::size_t(silent)], 0) << "channel " << silent;
    EXPECT_TRUE(client.errors.empty()) << client.errors.front();
    pc->close();
}

// A stream that reconnects builds its new connection before the old one is gone: the old one
// closing must not take the audio device away from the new one.
TEST_F(LoopbackSession, anOlderConnectionClosingLeavesTheNewerOnesAudioAlone)
{
    auto audio = std::make_shared<TestAudioDevice>();
    start({}, audio);
    LoopbackServerPeer firstServer("H264");
    auto firstMicrophone = pc->addMicrophoneTrack("mic");
    ASSERT_TRUE(connectToServer(*pc, client, firstServer)) << "ICE did not connect";
    ASSERT_TRUE(waitUntil([&] { return client.audio && audio->audibleFrames > 4800; }));

    Client newer;
    auto replacement = factory->createPeerConnection(loopbackConfiguration(), &newer);
    LoopbackServerPeer newerServer("H264");
    auto newerMicrophone = replacement->addMicrophoneTrack("mic");
    ASSERT_TRUE(connectToServer(*replacement, newer, newerServer)) << "ICE did not connect";
    ASSERT_TRUE(waitUntil([&] { return newer.audio != nullptr; })) << "no audio track on the newer connection";

    pc->close();
    EXPECT_TRUE(audio->playing);
    EXPECT_TRUE(audio->recording);
    const long long heard = audio->audibleFrames;
    const int sent = newerServer.microphonePackets();
    EXPECT_TRUE(waitUntil([&] { return audio->audibleFrames > heard + 4800; })) << "the newer connection went silent";
    EXPECT_TRUE(waitUntil([&] { return newerServer.microphonePackets() > sent + 10; })) << "the newer microphone stopped";

    replacement->close();
    EXPECT_FALSE(audio->playing);
    EXPECT_FALSE(audio->recording);
}

TEST_F(LoopbackSession, aChannelClosedMidSendEndsInAnErrorNotACrash)
{
    start();
    LoopbackServerPeer server("H264");
    auto input = pc->createDataChannel("input_channel_v1", {});
    input->setObserver(&client);
    ASSERT_TRUE(connectToServer(*pc, client, server));
    ASSERT_TRUE(waitUntil([&] { return input->readyState() == DataChannelState::open; }));
    input->sendText("hello");
    ASSERT_TRUE(waitUntil([&] { return client.received("input_channel_v1", "echo:hello"); }));

    const std::vector<std::uint8_t> chunk(8 * 1024, 0x17);
    bool refused = false;
    server.closeClientChannels();
    ASSERT_TRUE(waitUntil([&] {
        try {
            input->send(chunk);
        } catch (const RtcError &error) {
            EXPECT_EQ(error.kind(), RtcError::Kind::channelNotOpen);
            refused = true;
        }
        return refused;
    })) << "sending on a closed channel never failed";
    EXPECT_TRUE(waitUntil([&] { return input->readyState() == DataChannelState::closed; }));
    EXPECT_TRUE(waitUntil([&] { return !client.errors.empty(); })) << "no error event for the refused send";
}

// The offering side (the Xbox stream): transceivers and channels it asks for appear in its offer.
TEST_F(LoopbackSession, offersTheMediaAndChannelsItWasGiven)
{
    start();
    pc->addTransceiver(MediaKind::video, TransceiverDirection::recvOnly);
    pc->addTransceiver(MediaKind::audio, TransceiverDirection::sendRecv);
    auto chat = pc->createDataChannel("chat", {.protocol = "chatV1"});
    auto offer = runSync(pc->createOffer());
    EXPECT_EQ(offer.type, SdpType::offer);
    EXPECT_NE(offer.sdp.find("m=video"), std::string::npos);
    EXPECT_NE(offer.sdp.find("a=recvonly"), std::string::npos);
    EXPECT_NE(offer.sdp.find("m=audio"), std::string::npos);
    EXPECT_NE(offer.sdp.find("m=application"), std::string::npos);
    EXPECT_NE(offer.sdp.find("H265"), std::string::npos);
    runSync(pc->setLocalDescription(offer));
    EXPECT_EQ(pc->signalingState(), SignalingState::haveLocalOffer);
    EXPECT_EQ(chat->protocol(), "chatV1");
    ASSERT_TRUE(waitUntil([&] { return !client.candidates.empty(); })) << "no local candidate gathered";
    EXPECT_NE(client.candidates.front().sdp.find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(client.candidates.front().sdpMid.has_value());
}

TEST_F(LoopbackSession, badInputGivesTypedErrorsNotCrashesOrHangs)
{
    start();
    EXPECT_THROW(runSync(pc->setRemoteDescription({SdpType::offer, "v=0\r\nthis is not sdp\r\n"})), RtcError);
    EXPECT_THROW(runSync(pc->createAnswer()), RtcError);
    EXPECT_THROW(runSync(pc->addIceCandidate({"candidate:1 1 udp x 127.0.0.1 9 typ host", "0", 0})), RtcError);
    // A hand-built host candidate, as the server media-address injection makes, is accepted.
    EXPECT_NO_THROW(runSync(pc->addIceCandidate({"candidate:1 1 udp 2130706431 127.0.0.1 47998 typ host", "0", 0})));

    auto channel = pc->createDataChannel("input_channel_v1", {});
    EXPECT_THROW(channel->sendText("not open yet"), RtcError);
    channel->close();
    EXPECT_THROW(channel->send({1, 2, 3}), RtcError);
    EXPECT_THROW((void)pc->createDataChannel("bad", {.maxRetransmits = 0, .maxPacketLifeTimeMs = 10}), RtcError);
}

// A sender that offers transport-cc estimates its bandwidth from the receiver's feedback alone:
// the client must send it for the video it receives, and only when the offer asks for it.
TEST_F(LoopbackSession, sendsTransportWideFeedbackForTheVideoOnlyWhenTheOfferNegotiatesIt)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "transport-cc offered" : "transport-cc not offered");
        client = Client{};
        start();
        ServerVideoFormat format;
        format.transportWideCc = offered;
        LoopbackServerPeer server("H264", format);
        ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
        ASSERT_TRUE(pc->localDescription());
        const bool answered = pc->localDescription()->sdp.find("transport-wide-cc") != std::string::npos;
        EXPECT_EQ(answered, offered) << pc->localDescription()->sdp;

        FrameCounter frames;
        ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; })) << "no video track";
        client.video->addSink(&frames);
        ASSERT_TRUE(waitUntil([&] { return frames.frames >= 30; })) << "frames: " << frames.frames;
        if (offered)
            EXPECT_TRUE(waitUntil([&] { return server.transportFeedbackPackets() >= 5; }))
                << "feedback packets: " << server.transportFeedbackPackets();
        else
            EXPECT_EQ(server.transportFeedbackPackets(), 0);
        std::fprintf(stderr, "transport-cc %s: %d feedback packets after %lld frames\n", offered ? "offered" : "not offered",
                     server.transportFeedbackPackets(), (long long)frames.frames);
        client.video->removeSink(&frames);
        pc->close();
        pc.reset();
    }
}

// Read off the wire at the server: the client's receiver reports carry a block for the video
// about every second whatever feedback flows beside them (transport-wide feedback makes every
// report an early one, which the RTP session writes without blocks), the blocks count what was
// lost, and REMB goes out where the offer asks for it without transport-cc.
TEST_F(LoopbackSession, receiverReportsCarryBlocksBesideTransportWideFeedbackAndRembWhereOffered)
{
    struct Case
    {
        const char *name;
        bool transportWideCc;
    };
    for (const Case c : {Case{"transport-cc and REMB offered", true}, Case{"REMB alone offered", false}}) {
        SCOPED_TRACE(c.name);
        client = Client{};
        start();
        ServerVideoFormat format;
        format.transportWideCc = c.transportWideCc;
        format.remb = true;
        LoopbackServerPeer server("H264", format);
        ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
        FrameCounter frames;
        ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; })) << "no video track";
        client.video->addSink(&frames);
        ASSERT_TRUE(waitUntil([&] { return frames.frames >= 15; })) << "frames: " << frames.frames;
        const auto video = server.videoSsrc();
        ASSERT_TRUE(video);
        constexpr int dropped = 12;
        server.dropVideoPackets(dropped);
        const auto from = std::chrono::steady_clock::now();
        settle(std::chrono::milliseconds(3500));
        const auto reports = server.receivedReports();

        std::vector<ReceivedReports::Block> videoBlocks;
        for (const auto &block : reports.blocks)
            if (block.ssrc == *video && block.at >= from)
                videoBlocks.push_back(block);
        ASSERT_GE(videoBlocks.size(), 2u) << reports.compounds << " compounds, " << reports.blocks.size() << " blocks in all";
        for (std::size_t i = 1; i < videoBlocks.size(); ++i)
            EXPECT_LT(videoBlocks[i].at - videoBlocks[i - 1].at, std::chrono::milliseconds(2000)) << "block " << i;
        // The dropped packets show in the count (it is the gaps the receiver saw: on this
        // machine 11 or 12 of the 12).
        EXPECT_GE(videoBlocks.back().cumulativeLost, dropped / 2) << "the dropped packets are not counted lost";
        if (c.transportWideCc) {
            EXPECT_GT(server.transportFeedbackPackets(), 10);
            EXPECT_TRUE(reports.remb.empty()) << "REMB beside transport-cc";
        } else {
            ASSERT_GE(reports.remb.size(), 2u) << "no REMB reached the sender";
            // The test stream is light; the estimate never goes below its floor.
            EXPECT_GE(reports.remb.back(), ReceiveBandwidthEstimate::floorBps);
        }
        std::fprintf(stderr, "%s: %zu compounds, %zu video blocks in 3.5 s (lost %d), %zu REMB (last %llu bit/s), %d transport feedback\n",
                     c.name, std::size_t(reports.compounds), videoBlocks.size(), videoBlocks.back().cumulativeLost, reports.remb.size(),
                     reports.remb.empty() ? 0ull : (unsigned long long)reports.remb.back(), server.transportFeedbackPackets());
        client.video->removeSink(&frames);
        pc->close();
        pc.reset();
    }
}

// Read off the wire at the server, after SRTP: our answer never agrees reduced-size RTCP, so
// every compound the client sends begins with a sender or receiver report, whatever rides in it
// (NACKs for dropped packets, transport-wide feedback, our extended reports), whether or not
// the offer asked for reduced size.
TEST_F(LoopbackSession, compoundsOnTheWireBeginWithAReportWhereTheAnswerNeverAgreedReducedSize)
{
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "reduced size offered" : "reduced size not offered");
        client = Client{};
        start();
        ServerVideoFormat format;
        format.transportWideCc = true;
        format.reducedSize = offered;
        LoopbackServerPeer server("H264", format);
        ASSERT_TRUE(connectToServer(*pc, client, server)) << "ICE did not connect";
        ASSERT_TRUE(pc->localDescription());
        ASSERT_EQ(pc->localDescription()->sdp.find("a=rtcp-rsize"), std::string::npos);
        FrameCounter frames;
        ASSERT_TRUE(waitUntil([&] { return client.video != nullptr; })) << "no video track";
        client.video->addSink(&frames);
        ASSERT_TRUE(waitUntil([&] { return frames.frames >= 15; })) << "frames: " << frames.frames;
        server.dropVideoPackets(12);
        settle(std::chrono::milliseconds(2500));
        const auto reports = server.receivedReports();
        int beginningOtherwise = 0;
        std::string seen;
        for (const auto &[type, count] : reports.firstPacketTypes) {
            seen += std::to_string(type) + ": " + std::to_string(count) + "  ";
            if (type != 200 && type != 201)
                beginningOtherwise += count;
        }
        ASSERT_FALSE(reports.firstPacketTypes.empty());
        EXPECT_EQ(beginningOtherwise, 0) << "compounds by their first packet: " << seen;
        std::fprintf(stderr, "%s: %d compounds, by their first packet: %s\n", offered ? "reduced size offered" : "not offered",
                     reports.compounds, seen.c_str());
        client.video->removeSink(&frames);
        pc->close();
        pc.reset();
    }
}
