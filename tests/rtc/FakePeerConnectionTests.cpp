/*
 * Exercises the fake peer connection and its data channels through the public interface, while the
 * factory's lastPeerConnection() gives the tests the fake's own controls. Those controls inject
 * events, hold sends and expose what was recorded. Observer callbacks are queued, so a test
 * triggers them, calls drainEvents and then compares the Recorder's list. Asynchronous operations
 * go through runSync, which lets their failures surface as RtcError.
 */
#include "VeltranaPhone/rtc/FakePeerConnectionFactory.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

using namespace veltrana::rtc;
using veltrana::testing::drainEvents;
using veltrana::testing::runSync;

namespace {

// Observes both the connection and its channels and flattens the callbacks into one list of
// strings, so a single comparison checks content and order across both. States appear as their
// enum numbers.
struct Recorder : PeerConnectionObserver, DataChannelObserver
{
    std::vector<std::string> events;
    std::shared_ptr<DataChannel> remoteChannel;

    void onIceConnectionState(PeerConnection &, IceConnectionState s) override
    {
        events.push_back("ice " + std::to_string(int(s)));
    }
    void onIceCandidate(PeerConnection &, const IceCandidate &c) override { events.push_back("candidate " + c.sdp); }
    void onDataChannel(PeerConnection &, std::shared_ptr<DataChannel> c) override
    {
        events.push_back("channel " + c->label());
        // Kept so that a test can attach an observer to a channel the remote side opened.
        remoteChannel = c;
    }
    void onStateChange(DataChannel &c) override { events.push_back("state " + std::to_string(int(c.readyState()))); }
    void onMessage(DataChannel &, const std::vector<std::uint8_t> &data, bool binary) override
    {
        events.push_back(std::string(binary ? "binary " : "text ") + std::string(data.begin(), data.end()));
    }
    // Reads the amount when the callback is delivered, not when the threshold was crossed.
    void onBufferedAmountLow(DataChannel &c) override { events.push_back("low " + std::to_string(c.bufferedAmount())); }
};

const std::string offer = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";

} // namespace

TEST(FakePeerConnection, answersAnOfferAndRefusesBadInputWithTypedErrors)
{
    FakePeerConnectionFactory factory;
    Recorder recorder;
    auto pc = factory.createPeerConnection({}, &recorder);
    // No remote offer has been set yet, so there is nothing to answer.
    EXPECT_THROW(runSync(pc->createAnswer()), RtcError);
    EXPECT_THROW(runSync(pc->setRemoteDescription({SdpType::offer, "not sdp"})), RtcError);

    runSync(pc->setRemoteDescription({SdpType::offer, offer}));
    auto answer = runSync(pc->createAnswer());
    EXPECT_EQ(answer.type, SdpType::answer);
    runSync(pc->setLocalDescription(answer));
    EXPECT_EQ(pc->signalingState(), SignalingState::stable);

    runSync(pc->addIceCandidate({"candidate:1 1 udp 2130706431 127.0.0.1 47998 typ host", "0", 0}));
    EXPECT_THROW(runSync(pc->addIceCandidate({"candidate:junk", "0", 0})), RtcError);
    // The junk candidate was refused without being recorded, so only the valid one counts.
    EXPECT_EQ(factory.lastPeerConnection()->addedCandidates().size(), 1u);

    // The two reliability limits exclude each other, and a retransmit limit of zero still counts
    // as set.
    EXPECT_THROW((void)pc->createDataChannel("x", {.maxRetransmits = 0, .maxPacketLifeTimeMs = 1}), RtcError);
}

TEST(FakePeerConnection, deliversEventsLaterOnTheOwnerThreadAndNoneAfterClose)
{
    FakePeerConnectionFactory factory;
    Recorder recorder;
    auto pc = factory.createPeerConnection({}, &recorder);
    auto *fake = factory.lastPeerConnection();

    fake->emitIceConnectionState(IceConnectionState::checking);
    fake->emitLocalCandidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0});
    auto control = fake->openRemoteDataChannel("control_channel");
    // Nothing may reach the observer from inside the emit calls themselves.
    EXPECT_TRUE(recorder.events.empty());
    drainEvents();
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"ice 1", "candidate candidate:1 1 udp 1 127.0.0.1 9 typ host", "channel control_channel"}));

    recorder.events.clear();
    // The channel only becomes known through onDataChannel, so its observer can be attached no
    // earlier than after the first drain.
    recorder.remoteChannel->setObserver(&recorder);
    control->receive({'h', 'i'}, false);
    fake->emitIceConnectionState(IceConnectionState::connected);
    // Two events are already queued at this point and two more follow the close. Neither pair may
    // be delivered, so closing has to cancel pending events as well as refuse new ones.
    pc->close();
    control->receive({'l', 'a', 't', 'e'}, true);
    fake->emitIceConnectionState(IceConnectionState::failed);
    drainEvents();
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_THROW(runSync(pc->getStats()), RtcError);
}

TEST(FakeDataChannel, sendsOnlyWhenOpenAndSignalsLowWaterOnceOnCrossing)
{
    FakePeerConnectionFactory factory;
    Recorder recorder;
    auto pc = factory.createPeerConnection({}, &recorder);
    auto channel = pc->createDataChannel("input_channel_v1", {});
    channel->setObserver(&recorder);
    EXPECT_THROW(channel->sendText("early"), RtcError);

    auto *fake = factory.lastPeerConnection()->channels().front().get();
    fake->setState(DataChannelState::open);
    // Held sends stay in the buffered amount until drain() takes them out, which lets the test
    // step across the threshold by hand.
    fake->setHoldSends(true);
    channel->setBufferedAmountLowThreshold(128);
    channel->send(std::vector<std::uint8_t>(200, 1));
    channel->send(std::vector<std::uint8_t>(100, 2));
    EXPECT_EQ(channel->bufferedAmount(), 300u);
    fake->drain(100); // 200: above the threshold
    fake->drain(100); // 100: crosses
    fake->drain(50); // already below: no second signal
    drainEvents();
    // The signal is raised when the amount falls from 200 to 100, past 128, but it is delivered
    // after the third drain, so the recorder reads 50.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"state 1", "low 50"}));
    EXPECT_EQ(fake->sent().size(), 2u);
}

TEST(FakePeerConnection, namesTheMicrophoneTrackAndKeepsTheFirstOne)
{
    FakePeerConnectionFactory factory;
    auto named = factory.createPeerConnection({}, nullptr);
    auto track = named->addMicrophoneTrack("mic");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->id(), "mic");
    // A second call returns the existing track and ignores the new name.
    EXPECT_EQ(named->addMicrophoneTrack("other"), track);
    EXPECT_EQ(factory.lastPeerConnection()->microphoneTrack(), track);

    auto unnamed = factory.createPeerConnection({}, nullptr);
    EXPECT_EQ(unnamed->addMicrophoneTrack()->id(), PeerConnection::defaultMicrophoneTrackId);
    unnamed->close();
    // This connection already has a track, yet the call must throw: being closed takes precedence
    // over returning the first track.
    EXPECT_THROW((void)unnamed->addMicrophoneTrack("mic"), RtcError);
}
