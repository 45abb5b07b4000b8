/*
 * Follows a server offer through the controller until an answer is sent or the flow ends early. On
 * the good path the offer is adjusted and applied as the remote description, the client's channels
 * are created, the local answer is applied and sent, and the server's address is added as
 * candidates. Other tests make one step fail, or hold a flow midway while a newer offer or a
 * disconnect overtakes it. The harness records answers, created connections and added candidates,
 * so a test can also prove that something was not sent.
 */
#include "tests/support/QtPrinters.h"
#include "StreamControllerHarness.h"

using namespace veltrana;
using namespace veltrana::testing;

TEST(GFNStreamControllerOffer, answersWithTheAdjustedSdpAndTheExtraDescription)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    auto &c = *h.controller;
    auto *pc = h.factory.last();
    ASSERT_NE(pc, nullptr);

    // The remote description carries the server's real address instead of the placeholders.
    ASSERT_TRUE(pc->remoteDescription());
    const QString remote = QString::fromStdString(pc->remoteDescription()->sdp);
    EXPECT_TRUE(remote.contains("c=IN IP4 203.0.113.7")) << remote.toStdString();
    EXPECT_FALSE(remote.contains("c=IN IP4 0.0.0.0"));
    EXPECT_TRUE(remote.contains(" 203.0.113.7 47998 typ host"));

    // Just one answer may go out for one offer, and its text must equal the local description.
    // Otherwise the server would work with other parameters than the peer connection does.
    const auto answers = h.answers();
    ASSERT_EQ(answers.size(), 1);
    const QString answer = answers.front().value("sdp").toString();
    ASSERT_TRUE(pc->localDescription());
    EXPECT_EQ(QString::fromStdString(pc->localDescription()->sdp), answer) << "sent what was applied";
    // Automatic codec: only H.265 remains, held to the Main tier.
    EXPECT_FALSE(answer.contains("H264")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("H265"));
    EXPECT_FALSE(answer.contains("tier-flag=1"));
    const QString nvst = answers.front().value("nvstSdp").toString();
    EXPECT_TRUE(nvst.contains("UFRAG")) << nvst.toStdString();
    EXPECT_TRUE(c.signalingComplete());

    EXPECT_EQ(c.partialReliableThresholdMs(), 250);
    EXPECT_EQ(c.serverHidMask(), 0x4u);
    EXPECT_EQ(c.audioStats().codecName, "Opus");
    EXPECT_EQ(c.audioStats().codecChannels, 2);
    // The output is asked for its channel count a single time, with the 2 channels of the offered
    // Opus track.
    EXPECT_EQ(h.audioOutput->requested, (std::vector<int>{2}));
    EXPECT_TRUE(c.microphoneEnabledForConnection());
    EXPECT_NE(pc->microphoneTrack(), nullptr);
}

TEST(GFNStreamControllerOffer, createsTheThreeClientChannels)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    auto input = h.factory.channel("input_channel_v1");
    auto partial = h.factory.channel("input_channel_partially_reliable");
    auto stats = h.factory.channel("stats_channel");
    ASSERT_TRUE(input && partial && stats);
    EXPECT_TRUE(input->ordered());
    // With neither a retransmit limit nor a lifetime the input channel is fully reliable. The
    // partial channel gives up on a packet after 250 ms, the threshold checked in the test above,
    // and the stats channel does not retransmit at all.
    EXPECT_EQ(input->maxRetransmits(), std::nullopt);
    EXPECT_EQ(input->maxPacketLifeTimeMs(), std::nullopt);
    EXPECT_FALSE(partial->ordered());
    EXPECT_EQ(partial->maxPacketLifeTimeMs(), 250);
    EXPECT_FALSE(stats->ordered());
    EXPECT_EQ(stats->maxRetransmits(), 0);
    EXPECT_EQ(h.controller->inputDataChannel(), input);
    EXPECT_EQ(h.controller->inputSendPath().stateSnapshot().reliableChannel, input);
}

TEST(GFNStreamControllerOffer, injectsTheServerAsHostCandidates)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    auto *pc = h.factory.last();
    // The candidates are added asynchronously, because the signaling host has to be resolved
    // first, so the test waits for all four.
    ASSERT_TRUE(waitUntil([&] { return pc->addedCandidates().size() >= 4; }));
    std::vector<std::string> texts;
    for (const auto &candidate : pc->addedCandidates()) {
        texts.push_back(candidate.sdp);
        EXPECT_EQ(candidate.sdpMid, std::optional<std::string>("0"));
        EXPECT_EQ(candidate.sdpMLineIndex, 0);
    }
    // Media address and the signaling host (127.0.0.1, resolved and connected), each with the
    // media port and the offer's port.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "candidate:1 1 UDP 2130706431 203.0.113.7 49005 typ host",
                         "candidate:2 1 UDP 2130706431 203.0.113.7 47998 typ host",
                         "candidate:3 1 UDP 2130706431 127.0.0.1 49005 typ host",
                         "candidate:4 1 UDP 2130706431 127.0.0.1 47998 typ host",
                     }));

    // The server's own candidates are added as they come, without waiting.
    h.controller->addRemoteCandidate("candidate:9 1 udp 1 198.51.100.4 5000 typ host", std::nullopt, std::nullopt);
    drainEvents();
    ASSERT_EQ(pc->addedCandidates().size(), 5u);
    EXPECT_EQ(pc->addedCandidates().back().sdpMid, std::nullopt);
    EXPECT_EQ(pc->addedCandidates().back().sdpMLineIndex, 0);
}

TEST(GFNStreamControllerOffer, aRefusedLocalDescriptionFailsTheStreamAndSendsNoAnswer)
{
    StreamControllerHarness h;
    // An answer the stack refuses to apply.
    h.factory.answerSdp = QStringLiteral("v=0\r\nbroken line\r\n");
    h.connect();
    h.server.sendText(offerMessage(defaultOffer));
    ASSERT_TRUE(waitUntil([&] { return h.controller->state().is(StreamState::Case::failed); }));
    EXPECT_TRUE(h.controller->state().text().startsWith("Answer could not be applied")) << h.controller->state().text().toStdString();
    // Gives an answer sent by mistake time to arrive; without this the empty list would prove
    // little.
    drainEvents(10);
    EXPECT_TRUE(h.answers().isEmpty());
    EXPECT_FALSE(h.controller->signalingComplete());
    EXPECT_TRUE(h.factory.last()->addedCandidates().empty());
}

TEST(GFNStreamControllerOffer, failuresBeforeTheAnswerFailTheStream)
{
    {
        StreamControllerHarness h;
        // No peer connection can be made, so the flow must fail without leaving one in the
        // controller.
        h.factory.failNextCreation = true;
        h.connect();
        h.server.sendText(offerMessage(defaultOffer));
        ASSERT_TRUE(waitUntil([&] { return h.controller->state().is(StreamState::Case::failed); }));
        EXPECT_EQ(h.controller->peerConnection(), nullptr);
    }
    {
        StreamControllerHarness h;
        h.connect();
        // A remote description the stack refuses leaves no offer to answer.
        h.server.sendText(offerMessage("v=0\r\nnot an offer\r\n"));
        ASSERT_TRUE(waitUntil([&] { return h.controller->state().is(StreamState::Case::failed); }));
        EXPECT_TRUE(h.controller->state().text().startsWith("Answer creation failed: "));
        EXPECT_TRUE(h.answers().isEmpty());
    }
}

namespace {

// An offer whose flow waits in its remote description until the returned gate opens.
std::shared_ptr<AsyncResult<void>> heldOffer(StreamControllerHarness &h)
{
    auto gate = std::make_shared<AsyncResult<void>>();
    h.factory.nextRemoteGate = gate;
    // Waiting for one connection more than before shows that this offer's flow has really begun,
    // even if earlier offers made connections too.
    const auto before = h.factory.created.size();
    h.server.sendText(offerMessage(defaultOffer));
    if (!waitUntil([&] { return h.factory.created.size() == before + 1; }))
        return nullptr;
    return gate;
}

} // namespace

TEST(GFNStreamControllerOffer, aSupersededFlowClosesItsPeerConnectionAndSendsNothing)
{
    StreamControllerHarness h;
    h.connect();
    const auto gate = heldOffer(h);
    ASSERT_TRUE(gate);
    h.offer(); // the newer offer is answered on a second connection
    ASSERT_EQ(h.factory.created.size(), 2u);
    // The older flow resumes after the newer one has already answered. It has to notice that it is
    // out of date, close connection 0 and leave connection 1 as the controller's own.
    gate->setValue();
    drainEvents();
    EXPECT_TRUE(*h.factory.closed[0]) << "the superseded flow left its peer connection running";
    EXPECT_FALSE(*h.factory.closed[1]);
    EXPECT_EQ(h.answers().size(), 1);
    EXPECT_EQ(h.controller->peerConnection().get(), h.factory.created[1]);
}

TEST(GFNStreamControllerOffer, disconnectDuringTheOfferEndsTheFlowQuietly)
{
    StreamControllerHarness h;
    h.connect();
    const auto gate = heldOffer(h);
    ASSERT_TRUE(gate);
    // Disconnecting while the flow is held makes the later resume a no-op for the state: it stays
    // idle rather than failed, no answer goes out, and the half-built connection is closed.
    h.controller->disconnect();
    gate->setValue();
    drainEvents();
    EXPECT_TRUE(*h.factory.closed[0]);
    EXPECT_EQ(h.controller->state(), StreamState::idle());
    EXPECT_TRUE(h.answers().isEmpty());
}

TEST(GFNStreamControllerOffer, microphoneThatCannotAttachFallsBackToPlayback)
{
    StreamControllerHarness h;
    // The microphone track cannot be attached. That must not fail the stream: the audio session is
    // configured once for playback and the connection goes on without a microphone.
    h.audio->trackAttaches = false;
    h.connect();
    h.offer();
    EXPECT_FALSE(h.controller->microphoneEnabledForConnection());
    EXPECT_EQ(h.audio->playbackConfigurations, 1);
}

TEST(GFNStreamControllerOffer, av1AndSurroundAudioShapeTheConnection)
{
    StreamControllerHarness h;
    h.settings.codec = VideoCodec::av1;
    h.connect();
    // Appends a second audio section to the default offer. Its six-channel multiopus entry must
    // win over the stereo Opus one, and the output is then asked for 6 channels.
    const QString surround = defaultOffer
        + "m=audio 48000 UDP/TLS/RTP/SAVPF 100\r\na=rtpmap:100 multiopus/48000/6\r\n"
          "a=fmtp:100 channel_mapping=0,4,1,2,3,5;num_streams=4;coupled_streams=2\r\n";
    h.offer(surround);
    // No handshake has arrived in this test, so version 3 comes from the connection setup itself.
    EXPECT_EQ(h.controller->protocolVersion(), 3);
    EXPECT_EQ(h.controller->audioStats().codecName, "Multiopus");
    EXPECT_EQ(h.controller->audioStats().codecChannels, 6);
    EXPECT_EQ(h.audioOutput->requested, (std::vector<int>{6}));
}

TEST(GFNStreamControllerOffer, theCallersEventLogSwitchStartsALogOnTheConnection)
{
    StreamControllerHarness h;
    h.settings.enableRtcEventLog = true;
    // The path comes from the environment while the switch comes from the settings; the log needs
    // both, and the controller exposes the same path afterwards.
    h.environment.rtcEventLogPath = [] { return std::optional<QString>("/tmp/rtc-test.log"); };
    h.connect();
    h.offer();
    const auto &log = h.factory.last()->eventLog();
    ASSERT_TRUE(log) << "normalising the settings switched the event log off";
    EXPECT_EQ(log->first, "/tmp/rtc-test.log");
    EXPECT_EQ(log->second, 15'728'640);
    EXPECT_EQ(h.controller->rtcEventLogURL(), std::optional<QString>("/tmp/rtc-test.log"));
}
