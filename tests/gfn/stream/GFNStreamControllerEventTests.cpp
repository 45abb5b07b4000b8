/*
 * Drives a stream controller through events after the connection is set up and checks how its
 * state follows. The harness supplies a fake peer connection factory, a signaling server and a
 * clock moved by hand; a test emits an ICE, channel or signaling event, drains the event loop and
 * then reads the controller. Together the tests cover the way into streaming, the grace period,
 * reconnects through the reclaim hook, and messages on the control, input and stats channels.
 * Draining matters because the controller's reactions are awaited through the event loop, and
 * timed steps also need the clock advanced first.
 */
#include "tests/support/QtPrinters.h"
#include "StreamControllerHarness.h"


#include <cstring>

using namespace veltrana;
using namespace veltrana::testing;

namespace {

std::vector<std::uint8_t> bytesOf(const QByteArray &data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// Delivers one message and drains the events, so the controller has reacted by the time the caller
// checks it.
void receive(const std::shared_ptr<rtc::FakeDataChannel> &channel, const QByteArray &data)
{
    channel->receive(bytesOf(data), false);
    drainEvents();
}

} // namespace

TEST(GFNStreamControllerEvents, iceConnectedStartsStreamingOnce)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    auto &c = *h.controller;
    // Checking is an intermediate ICE state and must leave the controller connecting.
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::checking);
    drainEvents();
    EXPECT_EQ(c.state(), StreamState::connecting());
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    EXPECT_EQ(c.state(), StreamState::streaming());
    EXPECT_TRUE(c.wasStreaming());
    ASSERT_TRUE(c.streamingStartedAt());
    EXPECT_EQ(c.sessionStartedAt(), c.streamingStartedAt());
    ASSERT_TRUE(c.sessionCountdown());
    // The countdown runs from the session start: 21600 s is six hours.
    EXPECT_EQ(c.sessionCountdown()->endsAt, c.sessionStartedAt()->addSecs(21600)); // PERFORMANCE
    EXPECT_EQ(h.statsTimer->starts, 1);
    ASSERT_EQ(h.healthLog->starts.size(), 1u);
    EXPECT_EQ(h.healthLog->starts.front().first.value(3), "zone AMS-04");

    const auto started = *c.streamingStartedAt();
    // Moving the clock makes a repeated start visible. If completed started the stream again after
    // connected, the start time would be 5 s later and the health log would hold a second entry.
    h.clock.advance(std::chrono::seconds(5));
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::completed);
    drainEvents();
    EXPECT_EQ(*c.streamingStartedAt(), started);
    EXPECT_EQ(h.healthLog->starts.size(), 1u);
}

TEST(GFNStreamControllerEvents, iceOutcomesBeforeStreaming)
{
    // Before streaming there is nothing to preserve, so both outcomes take effect at once: no
    // grace period and no reconnect, just a final state with its own text.
    const std::vector<std::pair<rtc::IceConnectionState, StreamState>> cases{
        {rtc::IceConnectionState::failed, StreamState::failed("ICE connection failed")},
        {rtc::IceConnectionState::disconnected, StreamState::disconnected("ICE disconnected")},
    };
    for (const auto &[ice, expected] : cases) {
        StreamControllerHarness h;
        h.connect();
        h.offer();
        h.factory.last()->emitIceConnectionState(ice);
        drainEvents();
        EXPECT_EQ(h.controller->state(), expected) << int(ice);
        EXPECT_FALSE(h.controller->iceDisconnectGraceActive());
    }
}

TEST(GFNStreamControllerEvents, aDisconnectWhileStreamingWaitsOutTheGracePeriod)
{
    StreamControllerHarness h;
    h.establish();
    auto &c = *h.controller;
    auto *pc = h.factory.last();
    const auto started = c.streamingStartedAt();
    pc->emitIceConnectionState(rtc::IceConnectionState::disconnected);
    drainEvents();
    EXPECT_TRUE(c.iceDisconnectGraceActive());
    EXPECT_EQ(c.state(), StreamState::streaming());
    // Two seconds still lie within the grace period, so the returning connection cancels it and
    // the stream carries on.
    h.clock.advance(std::chrono::seconds(2));
    pc->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    EXPECT_FALSE(c.iceDisconnectGraceActive());
    EXPECT_TRUE(h.healthLog->events.contains("ICE recovered without reconnect"));
    // Five more seconds give a grace timer that was not cancelled time to fire. The stream must
    // stay up, with no reconnect attempt counted and its first start time kept.
    h.clock.advance(std::chrono::seconds(5));
    drainEvents();
    EXPECT_EQ(c.state(), StreamState::streaming());
    EXPECT_EQ(c.reconnectAttempt(), 0);
    EXPECT_EQ(c.streamingStartedAt(), started);
}

TEST(GFNStreamControllerEvents, iceFailureAfterAnExitMessageEndsTheSession)
{
    StreamControllerHarness h;
    h.establish();
    auto control = h.factory.last()->openRemoteDataChannel("control_channel");
    drainEvents();
    ASSERT_EQ(h.controller->controlChannel(), control);
    // The exit message ends the session at once and marks the server as stopped. That mark has to
    // outlast the ICE failure below, which would otherwise start a reconnect.
    receive(control, R"({"exitMessage":null})");
    EXPECT_TRUE(h.controller->serverStopped());
    EXPECT_EQ(h.controller->state(), StreamState::sessionEnded());
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    EXPECT_EQ(h.controller->state(), StreamState::sessionEnded());
    EXPECT_EQ(h.controller->reconnectAttempt(), 0);
}

// A server closing its end fails the connection while ICE still looks up: the stream treats it
// as a failed connection and reconnects (or ends after the server's exit message).
TEST(GFNStreamControllerEvents, aConnectionFailedByTheServerReconnectsOnceOrEndsTheSession)
{
    for (const bool exitMessage : {false, true}) {
        SCOPED_TRACE(exitMessage ? "after the exit message" : "without an exit message");
        StreamControllerHarness h;
        h.establish();
        // The hook returns no session, but it does not run in this test: the clock stands still,
        // so the check sees attempt 1 still waiting for its delay.
        h.controller->setOnReconnectNeeded([]() -> QCoro::Task<std::optional<SessionInfo>> { co_return std::nullopt; });
        if (exitMessage) {
            auto control = h.factory.last()->openRemoteDataChannel("control_channel");
            drainEvents();
            receive(control, R"({"exitMessage":null})");
        }
        // The connected report changes neither case, which shows that it is the failed report
        // below that triggers the reconnect.
        h.factory.last()->emitConnectionState(rtc::PeerConnectionState::connected);
        drainEvents();
        EXPECT_EQ(h.controller->state(), exitMessage ? StreamState::sessionEnded() : StreamState::streaming());
        h.factory.last()->emitConnectionState(rtc::PeerConnectionState::failed);
        drainEvents();
        EXPECT_EQ(h.controller->state(), exitMessage ? StreamState::sessionEnded() : StreamState::reconnecting(1));
        EXPECT_EQ(h.controller->reconnectAttempt(), exitMessage ? 0 : 1);
    }
}

TEST(GFNStreamControllerEvents, iceFailureAfterStreamingReconnectsThroughTheReclaimHook)
{
    StreamControllerHarness h;
    h.establish();
    int reclaims = 0;
    // Each call stands for one attempt to reclaim the session. Returning no session makes the
    // attempt fail, so the controller moves on to the next, longer delay.
    h.controller->setOnReconnectNeeded([&]() -> QCoro::Task<std::optional<SessionInfo>> {
        ++reclaims;
        co_return std::nullopt;
    });
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    EXPECT_EQ(h.controller->state(), StreamState::reconnecting(1));
    // The old peer connection is let go as soon as the reconnect is scheduled, before the hook is
    // first asked.
    EXPECT_EQ(h.controller->peerConnection(), nullptr);
    // The delays double: 500 ms, then 1000 ms, then 2000 ms. After the third fruitless reclaim the
    // controller gives up and ends the session. Draining between the steps lets the hook finish
    // and the next delay start before the clock moves again.
    h.clock.advance(std::chrono::milliseconds(500));
    drainEvents();
    EXPECT_EQ(reclaims, 1);
    EXPECT_EQ(h.controller->state(), StreamState::reconnecting(2));
    h.clock.advance(std::chrono::milliseconds(1000));
    drainEvents();
    h.clock.advance(std::chrono::milliseconds(2000));
    drainEvents();
    EXPECT_EQ(reclaims, 3);
    EXPECT_EQ(h.controller->state(), StreamState::sessionEnded());
}

TEST(GFNStreamControllerEvents, takesOverTheServerControlChannelAndVideoTrackOfTheCurrentConnection)
{
    StreamControllerHarness h;
    h.establish();
    auto view = std::make_shared<FakeVideoSurface>();
    h.controller->attachVideoView(view);
    auto *pc = h.factory.last();
    // Opened first, so a controller that took whichever remote channel came first would hold this
    // one instead of the control channel.
    auto other = pc->openRemoteDataChannel("some_other_channel");
    auto control = pc->openRemoteDataChannel("control_channel");
    auto track = pc->addRemoteVideoTrack({});
    drainEvents();
    EXPECT_EQ(h.controller->controlChannel(), control);
    EXPECT_EQ(h.controller->videoTrack(), track);
    EXPECT_EQ(view->track, track);
}

TEST(GFNStreamControllerEvents, localCandidatesGoToTheServerWithoutTcp)
{
    StreamControllerHarness h;
    h.connect();
    h.offer();
    auto *pc = h.factory.last();
    pc->emitLocalCandidate({"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", std::string("0"), 0});
    pc->emitLocalCandidate({"candidate:2 1 tcp 2130706431 127.0.0.1 5001 typ host tcptype passive", std::string("0"), 0});
    // The wait ends with the first message. The extra draining then gives a wrongly forwarded TCP
    // candidate time to arrive before the count is checked.
    ASSERT_TRUE(waitUntil([&] { return h.peerMessages("candidate").size() >= 1; }));
    drainEvents(10);
    const auto sent = h.peerMessages("candidate");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.front().value("candidate").toString().contains("udp"));
}

TEST(GFNStreamControllerEvents, handshakeFixesTheVersionAndStartsTheInputSenderOnce)
{
    StreamControllerHarness h;
    h.establish();
    auto view = std::make_shared<FakeVideoSurface>();
    h.controller->attachVideoView(view);
    auto &c = *h.controller;
    h.handshake(QByteArray::fromHex("0e020300"));
    ASSERT_TRUE(c.inputReady());
    EXPECT_EQ(c.protocolVersion(), 3);
    const auto sender = c.inputSender();
    ASSERT_NE(sender, nullptr);
    const auto status = sender->status();
    EXPECT_TRUE(status.isRunning);
    EXPECT_EQ(status.protocolVersion, 3);
    // Version 3, a DualShock game and bit 0x4 of the server's mask: Sony pads allowed.
    EXPECT_TRUE(status.sonyGamepadEnabled);
    // The view holds its handler weakly, so the pointer has to be locked; the controller's sender
    // must still be alive here.
    EXPECT_EQ(view->inputHandler.lock(), sender);
    EXPECT_EQ(view->gamepadModeActive, true);

    // This second handshake asks for version 5. It must neither replace the running sender nor
    // change the version, because packets are already being encoded for version 3.
    h.handshake(QByteArray::fromHex("0e020500"));
    EXPECT_EQ(c.inputSender(), sender);
    EXPECT_EQ(c.protocolVersion(), 3);
    // The sender's packets reach the input channel through the send path.
    ASSERT_TRUE(waitUntil([&] { return !h.factory.channel("input_channel_v1")->sent().empty(); }));
}

TEST(GFNStreamControllerEvents, versionTwoAllowsNoSonyPads)
{
    StreamControllerHarness h;
    h.establish();
    // The short handshake carries no version bytes and so means version 2. The setup is otherwise
    // that of the test above, which leaves the version as the reason Sony pads are refused.
    h.handshake(QByteArray::fromHex("0e02"));
    ASSERT_NE(h.controller->inputSender(), nullptr);
    EXPECT_EQ(h.controller->protocolVersion(), 2);
    EXPECT_FALSE(h.controller->inputSender()->status().sonyGamepadEnabled);
}

TEST(GFNStreamControllerEvents, controlMessagesSetWarningsHdrModeAndEndTheSession)
{
    StreamControllerHarness h;
    h.establish();
    auto &c = *h.controller;
    auto control = h.factory.last()->openRemoteDataChannel("control_channel");
    drainEvents();

    const auto before = c.sessionCountdown();
    // The server's codes are mapped to the controller's own: 4 becomes warning 2, and 6 further
    // down becomes warning 3.
    receive(control, R"({"timerNotification":{"code":4,"secondsLeft":600}})");
    ASSERT_TRUE(c.timeWarning());
    EXPECT_EQ(c.timeWarning()->code, 2);
    EXPECT_EQ(c.sessionCountdown(), before) << "a code-2 warning leaves the countdown";
    // Code 1 does move the countdown: its end is set to the present time plus the 300 s the server
    // reports.
    receive(control, R"({"timerNotification":{"code":1,"secondsLeft":300}})");
    EXPECT_EQ(c.sessionCountdown()->endsAt, h.clock.now().addSecs(300));

    receive(control, R"({"gameSessionHdrMode":{"hdrMode":1}})");
    EXPECT_EQ(c.colorState().negotiatedMode, StreamColorMode::hdr10);

    // Bytes that are not JSON are dropped without touching the state.
    receive(control, QByteArray(40, '\xff'));
    EXPECT_EQ(c.state(), StreamState::streaming());

    // One message may carry several parts. The warning has to be taken as well as the exit, so
    // handling the exit must not skip the timer.
    receive(control, R"({"timerNotification":{"code":6,"secondsLeft":60},"exitMessage":"bye"})");
    EXPECT_EQ(c.timeWarning()->code, 3);
    EXPECT_EQ(c.state(), StreamState::sessionEnded());
}

TEST(GFNStreamControllerEvents, frameRateReportsUpdateGameFps)
{
    StreamControllerHarness h;
    h.establish();
    auto stats = h.factory.channel("stats_channel");
    QByteArray report(33, '\0');
    report[0] = 4;
    const double fps = 59.5;
    // Copies the double in the host's byte order, which matches the report's little-endian layout
    // on little-endian machines.
    std::memcpy(report.data() + 25, &fps, 8);
    receive(stats, report);
    EXPECT_EQ(h.controller->stats().gameFps, 59.5);
    // One byte short of the full 33, this report is ignored, and the last good rate stays instead
    // of falling back to zero.
    receive(stats, report.left(32));
    EXPECT_EQ(h.controller->stats().gameFps, 59.5);
}

TEST(GFNStreamControllerEvents, rumbleSinkIsInstalledOnlyByTheHandshake)
{
    StreamControllerHarness h;
    h.establish();
    auto input = h.factory.channel("input_channel_v1");
    // A standard rumble record: the sender's parser is the judge of its form.
    const QByteArray rumble = QByteArray::fromHex("0c0000000500000001000000ff0fff0f");
    // Rumble data before the handshake finds no sender to handle it and must not install a sink by
    // itself.
    receive(input, rumble);
    EXPECT_FALSE(h.controller->inputSendPath().stateSnapshot().rumbleSink);
    h.handshake();
    // The empty job goes through the send queue behind the work queued by the handshake, so the
    // snapshot below is read after the sink has been set.
    h.controller->inputSendPath().runOnSendQueue([] {});
    EXPECT_TRUE(h.controller->inputSendPath().stateSnapshot().rumbleSink);
}

TEST(GFNStreamControllerEvents, inputChannelStateAndBufferFeedTheSendPath)
{
    StreamControllerHarness h;
    h.establish();
    auto &path = h.controller->inputSendPath();
    path.runOnSendQueue([] {});
    EXPECT_EQ(path.stateSnapshot().channelState, "open");
    // Closing a different channel must not reach the send path, whose state belongs to the input
    // channel.
    h.factory.channel("stats_channel")->setState(rtc::DataChannelState::closed);
    drainEvents();
    path.runOnSendQueue([] {});
    EXPECT_EQ(path.stateSnapshot().channelState, "open");
    h.factory.channel("input_channel_v1")->setState(rtc::DataChannelState::closing);
    drainEvents();
    path.runOnSendQueue([] {});
    EXPECT_EQ(path.stateSnapshot().channelState, "closing");
}

TEST(GFNStreamControllerEvents, heldPadSnapshotsGoOutWhenTheInputChannelFallsToItsLowWaterMark)
{
    StreamControllerHarness h;
    h.establish();
    auto input = h.factory.channel("input_channel_v1");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->bufferedAmountLowThreshold(), InputSendPath::lowWaterBytes);
    EXPECT_EQ(InputSendPath::lowWaterBytes, 128u);

    auto &path = h.controller->inputSendPath();
    // Builds a packet that can be recognised on the wire by its first byte. With a slot it counts
    // as a gamepad snapshot, without one as keyboard input, and the replaceable flag decides
    // whether it may be held back.
    const auto packet = [](std::uint8_t marker, std::optional<int> slot, bool replaceable) {
        auto p = std::make_shared<EncodedInputPacket>();
        p->storage[0] = marker;
        p->count = p->storage.size();
        p->gamepadSlot = slot;
        p->isReplaceableGamepadSnapshot = replaceable;
        p->category = slot ? InputPacketCategory::gamepadSnapshot : InputPacketCategory::keyboard;
        return p;
    };
    const auto sentMarkers = [&] {
        std::vector<std::uint8_t> markers;
        for (const auto &sent : input->sent())
            markers.push_back(sent.data.at(0));
        return markers;
    };
    // Lets channel events reach the controller first and then passes through the send queue, so
    // work those events queued there is finished before the next check.
    const auto settle = [&] {
        drainEvents();
        path.runOnSendQueue([] {});
    };
    // The wire is slow: six packets fill the buffer past 512 bytes.
    input->setHoldSends(true);
    // The channel may already have sent packets, so later counts are relative to this number.
    const std::size_t before = input->sent().size();
    for (std::uint8_t i = 0; i < 6; ++i)
        path.submitInputPacket(packet(0x40 + i, std::nullopt, false), {});
    // Stays empty until the send path reports what became of the snapshot, so an empty value means
    // it is still held.
    std::optional<InputSendDisposition> held;
    path.submitInputPacket(packet(0x77, 0, true), [&](InputSendDisposition d) { held = d; });
    settle();
    ASSERT_GT(input->bufferedAmount(), InputSendPath::highWaterBytes);
    EXPECT_EQ(input->sent().size(), before + 6);
    EXPECT_FALSE(held) << "a replaceable snapshot went out into a full buffer";

    // Leaves 129 bytes buffered, one above the low-water mark, where the snapshot must still wait.
    input->drain(input->bufferedAmount() - 129);
    settle();
    EXPECT_FALSE(held) << "released above the low-water mark";
    // This last byte brings the buffer to exactly 128, which shows that reaching the mark is
    // enough and falling below it is not needed.
    input->drain(1);
    settle();
    EXPECT_EQ(held, InputSendDisposition::accepted) << "not released when the buffer fell to 128 bytes";
    EXPECT_EQ(sentMarkers().back(), 0x77);
}

TEST(GFNStreamControllerEvents, signalingClosingMattersOnlyBeforeTheAnswer)
{
    {
        // Without an answered offer the stream depends on signaling, so losing the server
        // disconnects it and drops the signaling client.
        StreamControllerHarness h;
        h.connect();
        h.server.dropClient();
        ASSERT_TRUE(waitUntil([&] { return h.controller->state().is(StreamState::Case::disconnected); }));
        EXPECT_EQ(h.controller->signaling(), nullptr);
    }
    {
        // Once established, the controller keeps its signaling object, now unconnected, and media
        // goes on over the peer connection.
        StreamControllerHarness h;
        h.establish();
        h.server.dropClient();
        drainEvents(20);
        ASSERT_TRUE(waitUntil([&] { return !h.controller->signaling()->isConnected(); }));
        EXPECT_EQ(h.controller->state(), StreamState::streaming()) << "the media session goes on without signaling";
    }
}

TEST(GFNStreamControllerEvents, aReclaimedSessionReconnectsAndStreamsAgain)
{
    StreamControllerHarness h;
    h.establish();
    int reclaims = 0;
    h.controller->setOnReconnectNeeded([&]() -> QCoro::Task<std::optional<SessionInfo>> {
        ++reclaims;
        // Handing back a session makes the attempt succeed, unlike the earlier test, where an
        // empty result leads to further attempts.
        co_return h.session;
    });
    const auto firstStart = h.controller->streamingStartedAt();
    // Counted before the failure, so the wait below recognises a new signaling connection and
    // cannot be satisfied by the old one.
    const auto registrations = h.server.upgradedConnections();
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    ASSERT_EQ(h.controller->state(), StreamState::reconnecting(1));
    EXPECT_EQ(h.controller->inputSender(), nullptr);
    h.clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitUntil([&] { return h.server.upgradedConnections() > registrations && h.server.clientConnected(); }));
    EXPECT_EQ(reclaims, 1);
    // The reconnect needs a fresh offer, which is answered on a new peer connection. The factory's
    // last connection is therefore a different one when ICE reports connected below.
    h.offer();
    h.factory.last()->emitIceConnectionState(rtc::IceConnectionState::connected);
    drainEvents();
    EXPECT_EQ(h.controller->state(), StreamState::streaming());
    // The counter returns to zero, so a later failure starts again from the first attempt.
    EXPECT_EQ(h.controller->reconnectAttempt(), 0);
    EXPECT_EQ(h.controller->streamingStartedAt(), firstStart) << "a reconnect keeps the stream's start";
}
