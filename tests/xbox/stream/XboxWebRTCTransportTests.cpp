/*
 * Checks the Xbox Cloud media transport against a fake WebRTC stack, then the runtime that wraps
 * it and the texts of the lifecycle errors. The fixture plays the stack: it prepares a peer,
 * applies a negotiated input mode, reports peer and channel states, and feeds statistics whose
 * counters rise. Time moves only when a test advances the virtual clock, and the callbacks take
 * effect when the event loop is drained, so the helpers drain after each step. A stop or a failure
 * destroys the fake peer, so a test has to prepare again before it uses the peer pointer.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"
#include "VeltranaPhone/xbox/stream/XboxCloudStreamLifecycleError.h"
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/rtc/FakePeerConnectionFactory.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana;
using namespace veltrana::xbox;
using namespace veltrana::testing;
using namespace std::chrono_literals;

namespace {

using State = XboxCloudWebRTCConnectionState;
using ChannelKind = XboxCloudDataChannelKind;

// Stands in for received sound so that the transport sees an audio receiver. It reports itself
// enabled whatever setEnabled was told, so it cannot show whether a mute took effect.
class FakeRemoteAudioTrack : public rtc::RemoteAudioTrack
{
public:
    [[nodiscard]] std::string id() const override { return "audio0"; }
    [[nodiscard]] bool enabled() const override { return true; }
    void setEnabled(bool) override {}
};

// Keeps the events in the order they arrive and counts the closes instead of setting a flag, so a
// log closed twice shows up as 2.
class RecordingEventLog : public XboxCloudRTCEventLogging
{
public:
    void append(XboxCloudRTCEvent event) override { events.push_back(event); }
    void close() override { ++closeCount; }
    std::vector<XboxCloudRTCEvent> events;
    int closeCount = 0;
};

// Builds one statistics entry with the counter that stands for progress of its kind. Video counts
// decoded frames and anything else counts received samples: inbound("video", 10) has the id
// "inbound-video" and framesDecoded = 10, while inbound("audio", 10) carries totalSamplesReceived
// = 10 instead.
rtc::RtcStats inbound(const std::string &kind, double progress)
{
    rtc::RtcStats stats;
    stats.id = "inbound-" + kind;
    stats.type = "inbound-rtp";
    stats.values["kind"] = kind;
    stats.values[kind == "video" ? "framesDecoded" : "totalSamplesReceived"] = progress;
    return stats;
}

// With this mode both the reliable and the unreliable input channel must be open before the
// transport counts as connected.
const XboxCloudInputTransportMode unreliableMode = XboxCloudInputTransportMode::unreliable(1, 1);

// A transport over the fake stack on a virtual clock, with the helpers that play the stack.
struct XboxWebRTCTransport : ::testing::Test
{
    // Declared ahead of the transport, which sleeps on it: members are destroyed in reverse order,
    // so the clock outlives the transport even without the explicit reset in TearDown.
    VirtualClock clock;
    rtc::FakePeerConnectionFactory factory;
    std::shared_ptr<RecordingEventLog> log = std::make_shared<RecordingEventLog>();
    // There is no signalling here; the tests call applyNegotiatedChannels themselves in place of
    // an exchange. The 3000 ms are the grace period a disconnected path gets, which the tests
    // below count out in virtual seconds.
    std::unique_ptr<XboxCloudWebRTCTransport> transport = std::make_unique<XboxCloudWebRTCTransport>(
        nullptr, log, 3000ms, 15000ms, clock.timeSource().sleep);
    // Not owned. It points at the connection made by the latest prepare() and dangles once the
    // transport has closed that connection.
    rtc::FakePeerConnection *peer = nullptr;
    // Grows over the whole test and is not set back between connections, so the counters of a
    // later peer never run behind those of an earlier one.
    double mediaProgress = 0;

    // Cancelled sleeps resume through the event loop: let them finish while the clock still exists.
    void TearDown() override
    {
        // Tests that moved the transport away or reset it themselves arrive here with a null
        // pointer, for which this does nothing.
        transport.reset();
        drainEvents();
    }

    // Makes a new connection and refreshes the peer pointer. The assertion leaves only this
    // helper, not the calling test, so a caller would carry on with a null peer after a failure
    // here.
    void prepare()
    {
        transport->preparePeer(factory, {});
        peer = factory.lastPeerConnection();
        ASSERT_NE(peer, nullptr);
    }

    // Gives null when the transport has no channel of this kind. The callers use the result
    // unchecked, so they have to prepare a peer first.
    std::shared_ptr<rtc::FakeDataChannel> fakeChannel(ChannelKind kind)
    {
        return std::dynamic_pointer_cast<rtc::FakeDataChannel>(transport->channel(kind));
    }

    // The state change is only queued for the transport when the fake reports it; without the
    // drain the next expectation would still see the old readiness.
    void setChannelState(ChannelKind kind, rtc::DataChannelState state)
    {
        fakeChannel(kind)->setState(state);
        drainEvents();
    }

    // Hands over both receivers the way the stack would, by calling the transport's own callback
    // with the current peer. Tracks reported for any other peer would be ignored.
    void addReceivers()
    {
        transport->onTrack(*peer, rtc::RtpReceiver{"receiver-video", std::make_shared<rtc::FakeVideoTrack>(rtc::VideoCodecInfo{})});
        transport->onTrack(*peer, rtc::RtpReceiver{"receiver-audio", std::make_shared<FakeRemoteAudioTrack>()});
        drainEvents();
    }

    // One health sample a second; the counters move on every call, so media count as flowing.
    void flowMedia(int seconds)
    {
        // The order within a second matters: the new counters must be in place before the clock
        // wakes the health task, and the drain lets that task take its sample and go back to sleep
        // before the next second. From zero, flowMedia(3) shows the counters 10, 20 and 30.
        for (int i = 0; i < seconds; ++i) {
            mediaProgress += 10;
            // Video progress is put in the report of the video receiver and audio progress in the
            // report of the whole connection, so the transport has to consult both to see active
            // media.
            peer->videoReceiverStats = {{"v", inbound("video", mediaProgress)}};
            peer->stats = {{"a", inbound("audio", mediaProgress)}};
            clock.advance(1000ms);
            drainEvents();
        }
    }

    // Needs a living peer. After a reported failure has been drained the connection is gone, and
    // prepare() has to come before the next call.
    void peerState(rtc::PeerConnectionState state)
    {
        peer->emitConnectionState(state);
        drainEvents();
    }

    // The ICE state is reported apart from the peer state, since the transport reacts to each and
    // words its failure messages differently.
    void iceState(rtc::IceConnectionState state)
    {
        peer->emitIceConnectionState(state);
        drainEvents();
    }

    // Everything ready but what `skip` names.
    void connectAllBut(const std::string &skip)
    {
        // Takes the pieces in a fixed order with media last. With nothing skipped, media is the
        // one piece still missing when flowMedia starts, so the transport turns connected during
        // those samples.
        prepare();
        // Preparing leaves the state at preparing. This moves it on to connecting, which is what
        // the tests expect to find while a piece is missing.
        transport->setConnectionStep(State::Kind::connecting);
        if (skip != "mode")
            transport->applyNegotiatedChannels(unreliableMode, {ChannelKind::chat});
        if (skip != "peer")
            peerState(rtc::PeerConnectionState::connected);
        if (skip != "reliableInput")
            setChannelState(ChannelKind::reliableInput, rtc::DataChannelState::open);
        if (skip != "unreliableInput")
            setChannelState(ChannelKind::unreliableInput, rtc::DataChannelState::open);
        if (skip != "media") {
            addReceivers();
            flowMedia(3);
        }
    }

    // The starting point of the tests that need a live stream. An empty name matches none of the
    // pieces, so none is skipped.
    void connect()
    {
        connectAllBut("");
        ASSERT_EQ(transport->state(), State::of(State::Kind::connected));
    }
};

// Leaves out one piece at a time and expects the transport to wait rather than to connect or fail.
// The last round leaves out nothing, which proves that the earlier rounds were held back by the
// missing piece alone.
TEST_F(XboxWebRTCTransport, ConnectedNeedsModePeerMediaAndEveryRequiredChannel)
{
    for (const char *missing : {"mode", "peer", "reliableInput", "unreliableInput", "media"}) {
        SCOPED_TRACE(missing);
        // Clears what the previous round had made ready; otherwise its channels or media could
        // fill in for the piece this round leaves out. In the first round it stops a transport
        // that was never started, which has to be harmless too.
        transport->stop();
        connectAllBut(missing);
        EXPECT_EQ(transport->state(), State::of(State::Kind::connecting));
    }
    transport->stop();
    connectAllBut("");
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
    EXPECT_TRUE(transport->readiness().hasActiveMedia);
    // Chat was negotiated but never opened. It is missing from this set and the transport is
    // connected all the same, because optional channels do not hold it back.
    EXPECT_EQ(transport->readiness().openChannels,
              (std::set<ChannelKind>{ChannelKind::reliableInput, ChannelKind::unreliableInput}));
    ASSERT_NE(transport->videoTrack(), nullptr);
}

// Equal counts together with a lookup of each descriptor show that the peer has the standard
// channels and no extra ones.
TEST_F(XboxWebRTCTransport, PreparedPeerCarriesTheStandardChannelsAndMedia)
{
    prepare();
    EXPECT_EQ(transport->state(), State::of(State::Kind::preparing));
    ASSERT_EQ(peer->channels().size(), XboxCloudDataChannelDescriptor::standardChannels().size());
    for (const XboxCloudDataChannelDescriptor &descriptor : XboxCloudDataChannelDescriptor::standardChannels()) {
        auto channel = transport->channel(descriptor.kind);
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(QString::fromStdString(channel->label()), descriptor.label);
        EXPECT_EQ(QString::fromStdString(channel->protocol()), descriptor.subprotocol);
        EXPECT_EQ(channel->ordered(), descriptor.isOrdered);
        // Compares only whether a retransmit limit is set, not its value.
        EXPECT_EQ(channel->maxRetransmits().has_value(), descriptor.maximumRetransmits.has_value());
    }
    EXPECT_EQ(peer->transceivers().size(), 2u);

    // A stack that cannot build a connection is reported as such.
    factory.failNextCreation = true;
    // Preparing a peer is a plain call, so the error is thrown straight out of it and needs no
    // drain. FAIL stands inside the try block to catch the case where nothing is thrown.
    try {
        transport->preparePeer(factory, {});
        FAIL() << "no error";
    } catch (const XboxCloudWebRTCTransportError &error) {
        EXPECT_EQ(error.kind(), XboxCloudWebRTCTransportError::Kind::unableToCreatePeer);
    }
}

TEST_F(XboxWebRTCTransport, CallbacksOfAnotherPeerConnectionChangeNothing)
{
    connect();
    // The stranger reports to the same transport, so its callbacks arrive at the right object with
    // the wrong peer. Only a comparison of the peer can tell them apart.
    rtc::FakePeerConnection stranger({}, transport.get());
    transport->onConnectionState(stranger, rtc::PeerConnectionState::failed);
    transport->onIceConnectionState(stranger, rtc::IceConnectionState::failed);
    // Well formed on purpose: a malformed candidate could be dropped for its content, and the
    // empty list below would then prove nothing about the sender.
    transport->onIceCandidate(stranger, {"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0});
    drainEvents();
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
    EXPECT_TRUE(transport->localICECandidates().empty());
    stranger.close();
}

// A disconnected peer loses its readiness at once, but the stream itself stays connected while the
// grace task runs.
TEST_F(XboxWebRTCTransport, PathThatRecoversWithinTheGracePeriodKeepsTheStream)
{
    connect();
    peerState(rtc::PeerConnectionState::disconnected);
    EXPECT_FALSE(transport->readiness().isPeerConnected);
    EXPECT_TRUE(transport->hasDisconnectGraceTask());
    flowMedia(2);
    peerState(rtc::PeerConnectionState::connected);
    EXPECT_FALSE(transport->hasDisconnectGraceTask());
    // Runs past the point where the first grace period would have ended: 2 + 5 = 7 seconds after
    // the disconnect, against a limit of 3. A grace task that was still alive would fail the
    // stream here.
    flowMedia(5);
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
    EXPECT_TRUE(transport->readiness().isPeerConnected);
}

// The path is lost at second 0 and ICE reports its own loss at second 1. The stream still stands
// at second 2 and fails at second 3, so the second report neither restarts the grace period nor
// replaces the message of the first.
TEST_F(XboxWebRTCTransport, LostPathFailsAfterTheGracePeriodWithTheFirstCause)
{
    connect();
    const qint64 generation = transport->connectionGeneration();
    peerState(rtc::PeerConnectionState::disconnected);
    flowMedia(1);
    iceState(rtc::IceConnectionState::disconnected);
    flowMedia(1);
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
    // One second and no more: the peer is destroyed while this step drains, and another round of
    // the loop would write statistics into it.
    flowMedia(1);
    EXPECT_EQ(transport->state(), State::failed("Xbox Cloud media disconnected."));
    // The failure opens a new generation but is filed under the old one, so whoever waits on the
    // old connection can tell that the failure was its own.
    EXPECT_EQ(transport->connectionGeneration(), generation + 1);
    ASSERT_TRUE(transport->terminalPeerFailure());
    EXPECT_EQ(transport->terminalPeerFailure()->first, generation);
    EXPECT_EQ(transport->terminalPeerFailure()->second,
              XboxCloudWebRTCTransportError::peerOperationFailed(QStringLiteral("maintaining the network path")));
}

// Each case ends a connected stream in its own way and has to leave the same emptied transport
// behind, with only the message telling them apart.
TEST_F(XboxWebRTCTransport, FailuresEndTheStreamWithTheirMessage)
{
    struct Case
    {
        std::function<void(XboxWebRTCTransport &)> cause;
        const char *message;
    };
    const std::vector<Case> cases{
        {[](XboxWebRTCTransport &f) { f.peerState(rtc::PeerConnectionState::failed); }, "Xbox Cloud media connection failed."},
        {[](XboxWebRTCTransport &f) { f.iceState(rtc::IceConnectionState::failed); }, "Xbox Cloud network negotiation failed."},
        {[](XboxWebRTCTransport &f) {
             // A closed peer gets the same grace period as a disconnected one, so this case has to
             // let 3000 ms pass. The cases that report a failed state or a closed required channel
             // fail without any wait.
             f.peerState(rtc::PeerConnectionState::closed);
             f.clock.advance(3000ms);
             drainEvents();
         },
         "Xbox Cloud media connection closed."},
        {[](XboxWebRTCTransport &f) {
             f.iceState(rtc::IceConnectionState::closed);
             f.clock.advance(3000ms);
             drainEvents();
         },
         "Xbox Cloud network path closed."},
        {[](XboxWebRTCTransport &f) { f.setChannelState(ChannelKind::reliableInput, rtc::DataChannelState::closed); },
         "An Xbox Cloud session channel closed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Brings the failed transport of the previous case back to idle before it connects again.
        transport->stop();
        connect();
        // Fetched and held before the failure, because the transport gives up its channels with
        // the connection. Chat was never opened in this test, which shows that the teardown
        // reaches unopened channels as well.
        auto channel = fakeChannel(ChannelKind::chat);
        // The transport destroys the peer it closes.
        const std::shared_ptr<const bool> failedPeerClosed = peer->closedFlag();
        const std::uint64_t samplerGeneration = transport->statsSampler().generation();
        c.cause(*this);
        EXPECT_EQ(transport->statsSampler().generation(), samplerGeneration + 1)
            << "a statistics sample of the failed connection would still count";
        EXPECT_EQ(transport->state(), State::failed(c.message));
        EXPECT_TRUE(*failedPeerClosed);
        EXPECT_EQ(channel->readyState(), rtc::DataChannelState::closed);
        EXPECT_EQ(transport->readiness(), XboxCloudWebRTCReadiness{});
        EXPECT_EQ(transport->peerConnection(), nullptr);
        EXPECT_EQ(transport->videoTrack(), nullptr);
        EXPECT_FALSE(transport->hasMediaHealthTask());
    }
}

// A new peer with everything ready still lacks a negotiated mode, since the one from before the
// failure does not carry over. The transport therefore stays at preparing through three samples of
// flowing media.
TEST_F(XboxWebRTCTransport, FailedTransportIsNotPromotedUntilNegotiatedAgain)
{
    connect();
    peerState(rtc::PeerConnectionState::failed);
    prepare();
    peerState(rtc::PeerConnectionState::connected);
    setChannelState(ChannelKind::reliableInput, rtc::DataChannelState::open);
    setChannelState(ChannelKind::unreliableInput, rtc::DataChannelState::open);
    addReceivers();
    flowMedia(3);
    EXPECT_EQ(transport->state(), State::of(State::Kind::preparing));
    // Supplies the missing mode. One more second of media is then enough to be promoted, straight
    // from preparing to connected.
    transport->applyNegotiatedChannels(unreliableMode, {});
    flowMedia(1);
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
}

TEST_F(XboxWebRTCTransport, OptionalChannelsAndChannelsWithoutAModeOnlyUpdateReadiness)
{
    connect();
    std::vector<std::pair<ChannelKind, bool>> hook;
    transport->onChannelStateChanged = [&hook](ChannelKind kind, bool open) { hook.emplace_back(kind, open); };
    setChannelState(ChannelKind::chat, rtc::DataChannelState::open);
    setChannelState(ChannelKind::chat, rtc::DataChannelState::closing);
    setChannelState(ChannelKind::chat, rtc::DataChannelState::closed);
    EXPECT_EQ(transport->state(), State::of(State::Kind::connected));
    // Three state changes give two notifications: the step from closing to closed reports nothing,
    // because the channel had already stopped counting as open.
    EXPECT_EQ(hook, (std::vector<std::pair<ChannelKind, bool>>{{ChannelKind::chat, true}, {ChannelKind::chat, false}}));

    transport->stop();
    connectAllBut("mode");
    transport->setConnectionStep(State::Kind::connecting);
    // Closing this channel ends a stream whose mode requires it, as the failure cases show.
    // Without a mode nothing is required yet, so only the set of open channels shrinks.
    setChannelState(ChannelKind::reliableInput, rtc::DataChannelState::closed);
    EXPECT_EQ(transport->state(), State::of(State::Kind::connecting));
    EXPECT_FALSE(transport->readiness().openChannels.contains(ChannelKind::reliableInput));
}

// The limit depends on the channel: 70,000 bytes pass on chat and are dropped on control, while
// reliable input takes 4096 bytes and drops 4097. An oversized message is left out without ending
// the later ones.
TEST_F(XboxWebRTCTransport, InboundMessagesAreSizeCheckedPerChannel)
{
    prepare();
    std::vector<std::pair<ChannelKind, std::size_t>> delivered;
    transport->setMessageHandler([&delivered](ChannelKind kind, const std::vector<std::uint8_t> &data, bool) {
        delivered.emplace_back(kind, data.size());
    });
    const std::vector<std::uint8_t> large(70'000, 1);
    fakeChannel(ChannelKind::control)->receive(large, true);
    fakeChannel(ChannelKind::chat)->receive(large, true);
    fakeChannel(ChannelKind::reliableInput)->receive(std::vector<std::uint8_t>(4097, 1), true);
    fakeChannel(ChannelKind::reliableInput)->receive(std::vector<std::uint8_t>(4096, 1), true);
    drainEvents();
    EXPECT_EQ(delivered, (std::vector<std::pair<ChannelKind, std::size_t>>{{ChannelKind::chat, 70'000},
                                                                           {ChannelKind::reliableInput, 4096}}));
}

TEST_F(XboxWebRTCTransport, SendsGoOnlyToOpenChannelsWithinLimits)
{
    prepare();
    const std::vector<std::uint8_t> payload{1, 2, 3};
    EXPECT_EQ(transport->send(ChannelKind::input, payload, true), XboxCloudDataSendDisposition::channelUnavailable);
    setChannelState(ChannelKind::input, rtc::DataChannelState::open);
    EXPECT_EQ(transport->send(ChannelKind::input, payload, true), XboxCloudDataSendDisposition::accepted);
    // Too large for input although the channel is open, so the answer differs from the one for a
    // closed channel and the caller can tell the two apart.
    EXPECT_EQ(transport->send(ChannelKind::input, std::vector<std::uint8_t>(70'000), true),
              XboxCloudDataSendDisposition::payloadTooLarge);
    // The input queue's sender: text or binary as asked, and harmless once the transport is gone.
    const XboxCloudWebRTCTransport::Sender sender = transport->sender();
    EXPECT_EQ(sender(ChannelKind::input, payload, false), XboxCloudDataSendDisposition::accepted);
    // Three sends were tried on the open channel and two got through; the oversized one never
    // reached it. Index 1 is therefore the message from the sender, sent as text.
    ASSERT_EQ(fakeChannel(ChannelKind::input)->sent().size(), 2u);
    EXPECT_FALSE(fakeChannel(ChannelKind::input)->sent()[1].binary);
    transport->stop();
    EXPECT_EQ(transport->send(ChannelKind::input, payload, true), XboxCloudDataSendDisposition::channelUnavailable);
    EXPECT_EQ(sender(ChannelKind::input, payload, true), XboxCloudDataSendDisposition::channelUnavailable);
    transport.reset();
    EXPECT_EQ(sender(ChannelKind::input, payload, true), XboxCloudDataSendDisposition::channelUnavailable);
}

TEST_F(XboxWebRTCTransport, LocalCandidatesAreCappedCheckedAndDeduplicated)
{
    // Varies only the number at the front, so equal arguments give equal candidates and different
    // ones give distinct candidates.
    auto candidate = [](int n) {
        return rtc::IceCandidate{"candidate:" + std::to_string(n) + " 1 udp 1 127.0.0.1 9 typ host", "0", 0};
    };
    using ErrorKind = XboxCloudWebRTCTransportError::Kind;
    struct Case
    {
        const char *name;
        std::function<void(XboxWebRTCTransport &)> gather;
        std::optional<ErrorKind> error;
        std::size_t count; // with the end marker
    };
    // The end marker takes a place in a list of at most 64. 63 candidates and the marker just fit,
    // while 64 candidates leave no room for it and the wait fails. An invalid candidate stops the
    // gathering, so the valid one after it is not kept and the count stays at 1. Equality covers
    // the media id: the same text under "0", "0" and "1" gives two entries, three with the marker.
    const std::vector<Case> cases{
        {"63 then complete",
         [&](XboxWebRTCTransport &f) {
             for (int i = 0; i < 63; ++i)
                 f.transport->onIceCandidate(*f.peer, candidate(i));
             f.peer->emitIceGatheringState(rtc::IceGatheringState::complete);
         },
         std::nullopt, 64},
        {"64 then complete",
         [&](XboxWebRTCTransport &f) {
             for (int i = 0; i < 64; ++i)
                 f.transport->onIceCandidate(*f.peer, candidate(i));
             f.peer->emitIceGatheringState(rtc::IceGatheringState::complete);
         },
         ErrorKind::tooManyICECandidates, 64},
        {"line feed, then more",
         [&](XboxWebRTCTransport &f) {
             f.transport->onIceCandidate(*f.peer, candidate(1));
             f.transport->onIceCandidate(*f.peer, {"candidate:2 1 udp\n1", "0", 0});
             f.transport->onIceCandidate(*f.peer, candidate(3));
         },
         ErrorKind::invalidICECandidate, 1},
        {"same one twice",
         [&](XboxWebRTCTransport &f) {
             f.transport->onIceCandidate(*f.peer, candidate(1));
             f.transport->onIceCandidate(*f.peer, candidate(1));
             f.transport->onIceCandidate(*f.peer, {candidate(1).sdp, "1", 0});
             f.peer->emitIceGatheringState(rtc::IceGatheringState::complete);
         },
         std::nullopt, 3},
        {"none", [](XboxWebRTCTransport &f) { f.peer->emitIceGatheringState(rtc::IceGatheringState::complete); },
         std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        transport->stop();
        prepare();
        // The wait starts before anything is gathered. The clock stands still in this test, so the
        // 10 seconds never run out and the result comes from the gathering alone.
        Started<std::vector<XboxCloudICECandidate>> waiter(transport->waitForLocalICECandidates(10s));
        c.gather(*this);
        drainEvents();
        ASSERT_TRUE(waiter.isDone());
        EXPECT_EQ(transport->localICECandidates().size(), c.count);
        if (c.error) {
            try {
                waiter.rethrow();
                FAIL() << "no error";
            } catch (const XboxCloudWebRTCTransportError &error) {
                EXPECT_EQ(error.kind(), *c.error);
            }
        } else {
            const auto candidates = waiter.take();
            ASSERT_EQ(candidates.size(), c.count);
            EXPECT_EQ(candidates.back(),
                      (XboxCloudICECandidate{QStringLiteral("a=end-of-candidates"), std::nullopt, std::nullopt, std::nullopt}));
            // With a count of 1 the front entry is the end marker itself, which has no media id or
            // line index to compare.
            if (c.count > 1) {
                EXPECT_EQ(candidates.front().sdpMid, QStringLiteral("0"));
                EXPECT_EQ(candidates.front().sdpMLineIndex, 0);
                EXPECT_FALSE(candidates.front().routingPreference);
            }
        }
    }
}

// The two ways a wait can end without candidates differ in type: a timeout is a transport error,
// while a stop is a cancellation that callers need not report as a failure. The second wait also
// shows that a timeout leaves the peer usable.
TEST_F(XboxWebRTCTransport, CandidateWaitTimesOutAndStopCancelsIt)
{
    prepare();
    Started<std::vector<XboxCloudICECandidate>> timedOut(transport->waitForLocalICECandidates(5s));
    clock.advance(5s);
    drainEvents();
    ASSERT_TRUE(timedOut.isDone());
    EXPECT_THROW(timedOut.rethrow(), XboxCloudWebRTCTransportError);

    Started<std::vector<XboxCloudICECandidate>> stopped(transport->waitForLocalICECandidates(5s));
    transport->stop();
    drainEvents();
    ASSERT_TRUE(stopped.isDone());
    EXPECT_THROW(stopped.rethrow(), CancellationError);
}

TEST_F(XboxWebRTCTransport, StopIdlesTheTransportAndIgnoresLateCallbacks)
{
    connect();
    transport->onConnectionState(*peer, rtc::PeerConnectionState::failed); // still queued at the stop
    const std::shared_ptr<const bool> stoppedClosed = peer->closedFlag();
    const qint64 generation = transport->connectionGeneration();
    const std::uint64_t samplerGeneration = transport->statsSampler().generation();
    transport->stop();
    // Gives the queued failure its chance to be handled after the stop. If it were still taken for
    // current, the state below would be failed instead of idle.
    drainEvents();
    EXPECT_TRUE(*stoppedClosed);
    EXPECT_EQ(transport->statsSampler().generation(), samplerGeneration + 1);
    EXPECT_EQ(transport->statsSampler().accumulator(), XboxCloudRTCStatsAccumulator{});
    EXPECT_EQ(transport->state(), State::of(State::Kind::idle));
    EXPECT_EQ(transport->connectionGeneration(), generation + 1);
    // A requested stop is not a failure, so none is recorded even though the generation moves on.
    EXPECT_FALSE(transport->terminalPeerFailure());
    EXPECT_EQ(transport->readiness(), XboxCloudWebRTCReadiness{});
    EXPECT_FALSE(transport->negotiatedInputMode());
    EXPECT_FALSE(transport->hasMediaHealthTask());
    EXPECT_EQ(transport->mediaReadinessMonitor(), XboxCloudMediaReadinessMonitor{});
    // No timer is left asleep, so the stop has ended the grace, health and waiting tasks instead
    // of abandoning them.
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(XboxWebRTCTransport, CallbackFloodFailsTheStream)
{
    connect();
    // The main thread does not get to drain: more required events than the queue holds.
    for (int i = 0; i <= XboxCloudWebRTCTransport::maximumPendingDelegateEvents; ++i)
        transport->onIceCandidate(*peer, {"candidate:" + std::to_string(i) + " 1 udp 1 127.0.0.1 9 typ host", "0", 0});
    // The loop includes its upper bound, so exactly one callback more than the maximum was queued
    // before this first drain.
    drainEvents();
    EXPECT_EQ(transport->state(), State::failed("Xbox Cloud media callbacks exceeded the safe limit."));
}

TEST_F(XboxWebRTCTransport, EventLogFollowsOnlyTheConnectionItBelongsTo)
{
    using Event = XboxCloudRTCEvent;
    prepare();
    transport->beginEventLog();
    transport->recordEvent(Event::peerPrepared);
    transport->applyNegotiatedChannels(unreliableMode, {});
    peerState(rtc::PeerConnectionState::connected);
    setChannelState(ChannelKind::reliableInput, rtc::DataChannelState::open);
    setChannelState(ChannelKind::unreliableInput, rtc::DataChannelState::open);
    addReceivers();
    flowMedia(3);
    ASSERT_EQ(transport->state(), State::of(State::Kind::connected));
    peerState(rtc::PeerConnectionState::failed);
    // The test itself records only peerPrepared. The other four come from the transport as it
    // begins the log, is promoted, fails and tears down, with the failure written before the stop.
    EXPECT_EQ(log->events, (std::vector<Event>{Event::connectionStarted, Event::peerPrepared, Event::mediaConnected,
                                               Event::connectionFailed, Event::connectionStopped}));
    EXPECT_EQ(log->closeCount, 1);

    // The failed connection's log is closed: nothing more reaches it.
    transport->recordEvent(Event::negotiationCompleted);
    // Stopping after a failure would add a second connectionStopped and a second close if the
    // transport still held on to the log.
    transport->stop();
    EXPECT_EQ(log->events.size(), 5u);
    EXPECT_EQ(log->closeCount, 1);
}

TEST_F(XboxWebRTCTransport, EqualAssignmentsDoNotNotify)
{
    int stateChanges = 0;
    int readinessChanges = 0;
    QObject::connect(transport.get(), &XboxCloudWebRTCTransport::stateChanged, [&] { ++stateChanges; });
    QObject::connect(transport.get(), &XboxCloudWebRTCTransport::readinessChanged, [&] { ++readinessChanges; });
    // Already idle, so neither value changes and neither signal is sent.
    transport->stop();
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(readinessChanges, 0);
    prepare();
    peerState(rtc::PeerConnectionState::connected);
    peerState(rtc::PeerConnectionState::connected);
    // The one state change is from idle to preparing. The second report of a connected peer leaves
    // the readiness equal and so stays silent.
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(readinessChanges, 1);
}

TEST_F(XboxWebRTCTransport, RuntimeStopDetachesInputAndIdlesTheTransport)
{
    auto driver = std::make_unique<XboxCloudInputDriver>(std::make_unique<XboxCloudInputWorker>(XboxCloudInputWorker::Settings{}),
                                                         [] { return std::optional<XboxCloudDisplayDimensions>(); });
    // The runtime takes over both objects. These plain pointers keep them within reach and are
    // valid as long as the runtime lives.
    XboxCloudInputDriver *input = driver.get();
    XboxCloudWebRTCTransport *media = transport.get();
    XboxCloudNativeStreamRuntime runtime(std::move(transport), std::move(driver), false, {},
                                         XboxCloudMediaReadinessPolicy::production(), clock.timeSource().sleep);

    // Never connected: the driver still starts a new generation and the transport stays idle.
    const std::uint64_t attachment = input->attachmentGeneration();
    runtime.stop();
    EXPECT_GT(input->attachmentGeneration(), attachment);
    EXPECT_FALSE(input->isReady());
    EXPECT_EQ(runtime.state(), State::of(State::Kind::idle));

    int handlerChanges = 0;
    QObject::connect(input, &XboxCloudInputDriver::menuToggleHandlerChanged, [&] { ++handlerChanges; });
    runtime.setMenuToggleHandler([] {});
    EXPECT_TRUE(input->menuToggleHandler());
    runtime.setMenuToggleHandler(nullptr);
    EXPECT_FALSE(input->menuToggleHandler());
    // Setting the handler and clearing it each notify once.
    EXPECT_EQ(handlerChanges, 2);

    // Connected: the stop closes the peer and clears what the view showed.
    media->preparePeer(factory, {});
    // Prepared through the plain pointer, because the fixture's helpers work on its own transport
    // pointer, which is null since the move.
    rtc::FakePeerConnection *connected = factory.lastPeerConnection();
    media->onTrack(*connected, rtc::RtpReceiver{"receiver-video", std::make_shared<rtc::FakeVideoTrack>(rtc::VideoCodecInfo{})});
    drainEvents();
    // A video receiver is enough for the runtime to offer a track; the connection does not have to
    // be ready for it.
    ASSERT_NE(runtime.videoTrack(), nullptr);
    const std::shared_ptr<const bool> connectedClosed = connected->closedFlag();
    runtime.stop();
    EXPECT_TRUE(*connectedClosed);
    EXPECT_EQ(runtime.videoTrack(), nullptr);
    EXPECT_EQ(runtime.state(), State::of(State::Kind::idle));
    drainEvents();
}

// Errors are equal only when both kind and message agree. A failed connection shows the message it
// was given, while the other kinds have fixed texts.
TEST(XboxStreamLifecycleError, TextsAndEquality)
{
    using Error = XboxCloudStreamLifecycleError;
    EXPECT_EQ(Error::mediaConnectionFailed("x"), Error::mediaConnectionFailed("x"));
    EXPECT_FALSE(Error::mediaConnectionFailed("x") == Error::mediaConnectionFailed("y"));
    EXPECT_FALSE(Error::mediaConnectionFailed("x") == Error(Error::Kind::mediaReadinessTimedOut));
    EXPECT_EQ(Error::mediaConnectionFailed("x").text(), QStringLiteral("x"));
    EXPECT_EQ(Error(Error::Kind::invalidPolicy).text(), QStringLiteral("Xbox Cloud stream lifecycle policy is invalid."));
    EXPECT_EQ(Error(Error::Kind::sessionAlreadyActive).text(), QStringLiteral("An Xbox Cloud session is already active."));
    EXPECT_EQ(Error(Error::Kind::unknownSession).text(), QStringLiteral("The Xbox Cloud session is no longer active."));
    EXPECT_EQ(Error(Error::Kind::mediaReadinessTimedOut).text(),
              QStringLiteral("Xbox Cloud media did not become ready in time."));

    EXPECT_TRUE(XboxCloudMediaReadinessPolicy::production().isValid());
    // Either number being zero makes a policy invalid, so each is tried alone next to a usable
    // value for the other.
    EXPECT_FALSE((XboxCloudMediaReadinessPolicy{0, 0.05}).isValid());
    EXPECT_FALSE((XboxCloudMediaReadinessPolicy{10, 0}).isValid());
}

} // namespace
