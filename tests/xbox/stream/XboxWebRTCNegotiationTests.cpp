/*
 * Takes a WebRTC connection attempt from its offer to the traded candidates, against a fake peer,
 * a scripted signalling service and a virtual clock. A test starts connect, drains the event queue
 * so that the attempt runs to its next wait, and then supplies what it waits for: an answer,
 * candidates, a failure or the passing of time. The transport's state, the attempt's error and the
 * calls recorded by the fakes show how it ended. The last test puts the stream runtime on top,
 * which waits for the media under a policy of its own. Since time moves by clock.advance, the
 * order of emitting, advancing and draining is part of each scenario.
 */
#include "VeltranaPhone/xbox/stream/XboxCloudNativeStreamRuntime.h"
#include "VeltranaPhone/xbox/stream/XboxCloudWebRTCTransport.h"

#include "VeltranaPhone/core/AsyncResult.h"
#include "VeltranaPhone/core/VirtualClock.h"
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"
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
using TransportError = XboxCloudWebRTCTransportError;

// Keeps events in the order they arrive, so a test can compare the whole sequence and catch one
// that is missing, repeated or out of place.
class RecordingEventLog : public XboxCloudRTCEventLogging
{
public:
    void append(XboxCloudRTCEvent event) override { events.push_back(event); }
    void close() override {}
    std::vector<XboxCloudRTCEvent> events;
};

// The service's answers, scripted; an answer can be held back to stop or fail the attempt
// while it waits.
class ScriptedSignaling final : public XboxCloudSignalingProviding
{
public:
    // Used when neither heldAnswer nor sdpFailure is set; heldAnswer goes before sdpFailure.
    XboxCloudSDPAnswer answer;
    // Null means no failure. It stays set across attempts, so a test must clear it before one that
    // should get further.
    std::exception_ptr sdpFailure;
    std::optional<AsyncResult<XboxCloudSDPAnswer>> heldAnswer;
    QList<XboxCloudICECandidate> remoteCandidates;

    QString receivedOffer;
    // Empty until exchangeICE is called, which tells an exchange that never took place from one
    // with an empty list.
    std::optional<QList<XboxCloudICECandidate>> sentCandidates;

    QCoro::Task<XboxCloudSDPAnswer> exchangeSDP(QString offer, XboxCloudSDPConfiguration configuration, XboxCloudSignalingContext,
                                                CancellationToken cancel) override
    {
        receivedOffer = offer;
        if (heldAnswer) {
            // A copy in the coroutine's own frame, so the wait does not depend on the member
            // staying set while the coroutine is suspended.
            AsyncResult<XboxCloudSDPAnswer> held = *heldAnswer;
            // Passing the token lets a stop end this wait; without it the attempt would hang until
            // an answer arrived.
            XboxCloudSDPAnswer later = co_await held.wait(cancel);
            co_return later.validated(configuration);
        }
        if (sdpFailure)
            std::rethrow_exception(sdpFailure);
        // The raw answer is checked against the offered configuration here, so a test can script
        // channel values that were not offered and see them dropped.
        co_return answer.validated(configuration);
    }

    QCoro::Task<QList<XboxCloudICECandidate>> exchangeICE(QList<XboxCloudICECandidate> candidates, XboxCloudSignalingContext,
                                                          CancellationToken) override
    {
        sentCandidates = candidates;
        co_return remoteCandidates;
    }
};

// The peer's remote description is compared with this whole text, so the transport has to pass it
// on unchanged, line ends included.
const char *const serviceSdp = "v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=service\r\nt=0 0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n";

// After validation, input channels 9 and 10 and control channel 2 remain. A test that needs a
// faulty answer changes one field of this one.
XboxCloudSDPAnswer serviceAnswer()
{
    XboxCloudSDPAnswer answer;
    answer.status = QStringLiteral("success");
    answer.sdpType = QStringLiteral("answer");
    answer.sdp = QString::fromLatin1(serviceSdp);
    answer.reliableinput = 9;
    answer.unreliableinput = 10;
    answer.control = 2;
    answer.message = 5; // outside the offered 1...1: dropped, so the channel is not kept
    return answer;
}

struct XboxWebRTCNegotiation : ::testing::Test
{
    VirtualClock clock;
    rtc::FakePeerConnectionFactory factory;
    std::shared_ptr<ScriptedSignaling> signaling = std::make_shared<ScriptedSignaling>();
    std::shared_ptr<RecordingEventLog> log = std::make_shared<RecordingEventLog>();
    std::shared_ptr<FakeAudioSession> audio = std::make_shared<FakeAudioSession>();
    // Takes its sleep from the virtual clock, so the 3000 ms and 15000 ms limits run out when a
    // test advances the clock and not by waiting.
    std::unique_ptr<XboxCloudWebRTCTransport> transport =
        std::make_unique<XboxCloudWebRTCTransport>(signaling, log, 3000ms, 15000ms, clock.timeSource().sleep, audio);

    void SetUp() override
    {
        // A machine with a microphone on its route.
        audio->inputs = {{AudioPortType::builtInMicrophone, QStringLiteral("mic"), QStringLiteral("Microphone"), 1}};
        audio->inputChannels = 1;
        signaling->answer = serviceAnswer();
        // One candidate carries the "a=" prefix of an SDP line and the other is the end marker, so
        // both the stripping and the filtering are exercised.
        signaling->remoteCandidates = {
            {QStringLiteral("a=candidate:1 1 udp 2130706431 10.0.0.9 1000 typ host"), QStringLiteral("0"), 0, std::nullopt},
            {endOfCandidatesMarker, std::nullopt, std::nullopt, std::nullopt}};
    }

    void TearDown() override
    {
        // The transport goes while the factory, clock and audio session it was given still exist.
        // Draining afterwards lets its cancelled work finish before those members are destroyed.
        transport.reset();
        drainEvents();
    }

    [[nodiscard]] static XboxCloudWebRTCConnectRequest request(bool microphone = false)
    {
        XboxCloudWebRTCConnectRequest request;
        request.offered = XboxCloudSDPConfiguration::standard();
        request.sendMicrophone = microphone;
        return request;
    }

    // Refers to the newest connection, so it means another object after each connect. There must
    // be one already, and the reference must not be kept past a stop or a failure, which destroy
    // the peer.
    [[nodiscard]] rtc::FakePeerConnection &peer() const { return *factory.lastPeerConnection(); }

    // The attempt must already be waiting for candidates. The complete state comes last because it
    // is what releases the collected list to the service. Each line is given section "0" and index
    // 0.
    void gather(std::vector<std::string> lines)
    {
        for (std::string &line : lines)
            peer().emitLocalCandidate({std::move(line), "0", 0});
        peer().emitIceGatheringState(rtc::IceGatheringState::complete);
        drainEvents();
    }
};

// Returns the attempt's error as a copy, so its kind and text can be checked. An error of another
// type is reported with its text and thrown on, which ends the calling test.
template <typename E>
E errorOf(const Started<void> &attempt)
{
    try {
        attempt.rethrow();
    } catch (const E &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "other error: " << other.what();
        throw;
    }
    // Reached when the attempt ended without an error. There is no E to return then, so the
    // function throws, outside the try block so that its own handlers do not catch it.
    ADD_FAILURE() << "no error";
    throw std::logic_error("no error");
}

} // namespace

TEST_F(XboxWebRTCNegotiation, OffersAppliesTheCheckedAnswerAndTradesCandidates)
{
    Started<void> attempt(transport->connect(factory, request(true)));
    drainEvents();
    // The answer has been applied by now, and the attempt is held up by the gathering alone.
    ASSERT_FALSE(attempt.isDone());
    EXPECT_EQ(transport->state(), State::of(State::Kind::connecting));
    EXPECT_EQ(signaling->receivedOffer, QString::fromStdString(peer().offerSdp));
    EXPECT_EQ(peer().localDescription()->type, rtc::SdpType::offer);
    EXPECT_EQ(peer().remoteDescription()->sdp, serviceSdp);
    EXPECT_EQ(peer().remoteDescription()->type, rtc::SdpType::answer);
    // Both input channels came through validation, 9 as the reliable and 10 as the unreliable one,
    // which selects the unreliable mode.
    EXPECT_EQ(transport->negotiatedInputMode(), XboxCloudInputTransportMode::unreliable(9, 10));
    EXPECT_EQ(transport->readiness().negotiatedInputMode, XboxCloudInputTransportMode::unreliable(9, 10));
    // The message channel's 5 was dropped by validation, so control is the one optional channel
    // left.
    EXPECT_EQ(transport->negotiatedOptionalChannels(), (std::set<ChannelKind>{ChannelKind::control}));
    ASSERT_NE(peer().microphoneTrack(), nullptr);
    EXPECT_TRUE(transport->microphoneEnabled());

    // The candidates go out only once gathering has ended, followed by the end marker.
    gather({"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", "candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host"});
    ASSERT_TRUE(attempt.isDone());
    attempt.rethrow();
    ASSERT_TRUE(signaling->sentCandidates.has_value());
    // The two gathered lines are identical and are sent once: one candidate plus the end marker
    // makes 2.
    ASSERT_EQ(signaling->sentCandidates->size(), 2);
    EXPECT_EQ(signaling->sentCandidates->at(0).candidate, QStringLiteral("candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host"));
    EXPECT_EQ(signaling->sentCandidates->at(1).candidate, endOfCandidatesMarker);
    // The service's line reaches the stack in its bare form; its end marker does not.
    ASSERT_EQ(peer().addedCandidates().size(), 1u);
    EXPECT_EQ(peer().addedCandidates()[0].sdp, "candidate:1 1 udp 2130706431 10.0.0.9 1000 typ host");
    EXPECT_EQ(peer().addedCandidates()[0].sdpMid, std::optional<std::string>("0"));
    EXPECT_EQ(log->events, (std::vector<XboxCloudRTCEvent>{XboxCloudRTCEvent::connectionStarted, XboxCloudRTCEvent::peerPrepared,
                                                            XboxCloudRTCEvent::negotiationCompleted}));
    EXPECT_FALSE(transport->hasPendingPeerOperation());
    // Negotiation is over, but the fake peer has not reported a connection, so the state must not
    // move past connecting.
    EXPECT_EQ(transport->state(), State::of(State::Kind::connecting));
}

TEST_F(XboxWebRTCNegotiation, MicrophoneFollowsTheAudioRouteAndHandsTheSessionBackOnStop)
{
    Started<void> attempt(transport->connect(factory, request(true)));
    drainEvents();
    ASSERT_NE(peer().microphoneTrack(), nullptr);
    EXPECT_TRUE(transport->microphoneEnabled());
    EXPECT_EQ(audio->currentCategory, AudioSessionCategory::playAndRecord);
    // The microphone brings the two-way audio section: only the video transceiver besides it.
    EXPECT_EQ(peer().transceivers().size(), 1u);
    // Stopping must both switch the microphone off and return the session from playAndRecord to
    // playback.
    transport->stop();
    drainEvents();
    EXPECT_FALSE(transport->microphoneEnabled());
    EXPECT_EQ(audio->currentCategory, AudioSessionCategory::playback);

    // No input on the route: the stream goes on without a microphone, with its own audio section.
    audio->inputs.clear();
    // Connects the same transport again after a stop. peer() now means a new connection, so the
    // checks below do not see the first one's track.
    Started<void> silent(transport->connect(factory, request(true)));
    drainEvents();
    EXPECT_EQ(peer().microphoneTrack(), nullptr);
    EXPECT_FALSE(transport->microphoneEnabled());
    EXPECT_EQ(audio->currentCategory, AudioSessionCategory::playback);
    // With no microphone track to bring an audio section, audio needs its own transceiver beside
    // the video one: 2 instead of 1.
    EXPECT_EQ(peer().transceivers().size(), 2u);
    transport->stop();
    drainEvents();
}

// Four attempts run on one transport, each starting from the failure before it, so a failed state
// must not block a new connect. The scripted answer or failure is put back between them.
TEST_F(XboxWebRTCNegotiation, FailedStepsEndTheAttemptWithTheirError)
{
    // The service's answer offers no input channel the client can use.
    XboxCloudSDPAnswer noInput = serviceAnswer();
    // The unreliable channel is still in the answer, which shows that it is not enough without the
    // reliable one.
    noInput.reliableinput.reset();
    signaling->answer = noInput;
    Started<void> unusable(transport->connect(factory, request()));
    // The transport destroys the peer it closes.
    ASSERT_NE(factory.lastPeerConnection(), nullptr);
    // Fetched before the drain, since the failure destroys the peer during it. The shared flag
    // outlives the peer and can still be read afterwards.
    const std::shared_ptr<const bool> unusablePeerClosed = peer().closedFlag();
    drainEvents();
    ASSERT_TRUE(unusable.isDone());
    EXPECT_EQ(errorOf<TransportError>(unusable).kind(), TransportError::Kind::missingInputTransport);
    EXPECT_EQ(transport->state(), State::failed(QStringLiteral("Xbox Cloud did not provide a supported input channel.")));
    EXPECT_TRUE(*unusablePeerClosed);
    EXPECT_EQ(transport->peerConnection(), nullptr);

    // An answer the stack refuses.
    XboxCloudSDPAnswer unreadable = serviceAnswer();
    unreadable.sdp = QStringLiteral("not a session description");
    signaling->answer = unreadable;
    Started<void> refused(transport->connect(factory, request()));
    drainEvents();
    ASSERT_TRUE(refused.isDone());
    // The error names the step that failed, so this comparison also shows that the attempt got as
    // far as applying the answer.
    EXPECT_EQ(errorOf<TransportError>(refused), TransportError::peerOperationFailed(QStringLiteral("applying the media answer")));
    signaling->answer = serviceAnswer();

    // The signalling service fails: its own error and text.
    signaling->sdpFailure = std::make_exception_ptr(XboxCloudSignalingError(XboxCloudSignalingError::Kind::pollingTimedOut));
    Started<void> unanswered(transport->connect(factory, request()));
    drainEvents();
    ASSERT_TRUE(unanswered.isDone());
    const XboxCloudSignalingError signalingError = errorOf<XboxCloudSignalingError>(unanswered);
    EXPECT_EQ(signalingError.kind(), XboxCloudSignalingError::Kind::pollingTimedOut);
    // A signalling error's text becomes the state's message unchanged, which is why the error is
    // kept in a variable above.
    EXPECT_EQ(transport->state(), State::failed(signalingError.text()));

    // No candidate gathered within the peer-operation time-out.
    signaling->sdpFailure = nullptr;
    Started<void> silent(transport->connect(factory, request()));
    drainEvents();
    // The drain before this brings the attempt to its wait for candidates. Time advanced earlier
    // would not count towards that wait's limit of 15000 ms.
    clock.advance(15000ms);
    drainEvents();
    ASSERT_TRUE(silent.isDone());
    EXPECT_EQ(errorOf<TransportError>(silent).kind(), TransportError::Kind::iceGatheringTimedOut);
    EXPECT_EQ(transport->state().kind, State::Kind::failed);
}

TEST_F(XboxWebRTCNegotiation, PeerFailureWhileGatheringEndsTheAttemptWithTheRecordedError)
{
    Started<void> attempt(transport->connect(factory, request()));
    drainEvents();
    ASSERT_FALSE(attempt.isDone());
    peer().emitConnectionState(rtc::PeerConnectionState::failed);
    drainEvents();
    ASSERT_TRUE(attempt.isDone());
    EXPECT_EQ(errorOf<TransportError>(attempt), TransportError::peerOperationFailed(QStringLiteral("maintaining the network path")));
    // The user sees the path's message, not the waiter's error.
    EXPECT_EQ(transport->state(), State::failed(QStringLiteral("Xbox Cloud media connection failed.")));
    // The failure came before gathering was complete, so nothing may have gone out to the service.
    EXPECT_FALSE(signaling->sentCandidates.has_value());
}

TEST_F(XboxWebRTCNegotiation, StopWhileTheServiceAnswersCancelsTheAttemptAndLeavesItIdle)
{
    // An unresolved result: exchangeSDP suspends on it, which holds the attempt at the point where
    // the answer is awaited.
    signaling->heldAnswer.emplace();
    Started<void> attempt(transport->connect(factory, request()));
    drainEvents();
    ASSERT_FALSE(attempt.isDone());
    // While the answer is outstanding the state is negotiating; it becomes connecting after the
    // answer is applied.
    EXPECT_EQ(transport->state(), State::of(State::Kind::negotiating));
    transport->stop();
    // Checked without draining: stop() lets go of the peer at once, not in a later event.
    EXPECT_EQ(transport->peerConnection(), nullptr);
    // Set after the stop but before the queue is drained, so the answer is already there when the
    // attempt next runs. The cancellation has to win over it.
    signaling->heldAnswer->setValue(serviceAnswer());
    drainEvents();
    ASSERT_TRUE(attempt.isDone());
    EXPECT_THROW(attempt.rethrow(), CancellationError);
    // The late answer moves nothing on: no candidates are traded for the stopped connection.
    EXPECT_FALSE(signaling->sentCandidates.has_value());
    EXPECT_FALSE(transport->hasPendingPeerOperation());
    EXPECT_EQ(transport->state(), State::of(State::Kind::idle));
    EXPECT_FALSE(transport->negotiatedInputMode().has_value());
}

TEST_F(XboxWebRTCNegotiation, RuntimeWaitsForConnectedWithinItsPolicy)
{
    // Each runtime gets a transport of its own, without an event log or audio session. The
    // signalling and the clock are shared, so one advance moves both the transport's limits and
    // the runtime's pauses.
    auto makeRuntime = [&](XboxCloudMediaReadinessPolicy policy) {
        auto driver = std::make_unique<XboxCloudInputDriver>(std::make_unique<XboxCloudInputWorker>(XboxCloudInputWorker::Settings{}),
                                                             [] { return std::optional<XboxCloudDisplayDimensions>(); });
        auto media = std::make_unique<XboxCloudWebRTCTransport>(signaling, nullptr, 3000ms, 15000ms, clock.timeSource().sleep);
        return std::make_unique<XboxCloudNativeStreamRuntime>(std::move(media), std::move(driver), false,
                                                              XboxCloudDiagnosticsConfiguration{}, policy, clock.timeSource().sleep);
    };
    auto connectRuntime = [&](XboxCloudNativeStreamRuntime &runtime) {
        return runtime.connect(factory, {}, {}, XboxCloudSDPConfiguration::standard());
    };

    // A policy that could never wait is refused before anything is built.
    auto invalid = makeRuntime({0, 0.05});
    Started<void> refused(connectRuntime(*invalid));
    drainEvents();
    ASSERT_TRUE(refused.isDone());
    EXPECT_EQ(errorOf<XboxCloudStreamLifecycleError>(refused).kind(), XboxCloudStreamLifecycleError::Kind::invalidPolicy);
    EXPECT_EQ(factory.lastPeerConnection(), nullptr);

    // Negotiated, but the media never come: 4 looks 0.5 s apart, then the time-out.
    auto runtime = makeRuntime({4, 0.5});
    Started<void> waiting(connectRuntime(*runtime));
    drainEvents();
    gather({"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host"});
    EXPECT_EQ(runtime->state(), State::of(State::Kind::connecting));
    // Four pauses of 0.5 s make 2000 ms. At 1500 ms three have passed and the runtime must still
    // be waiting; the next 500 ms use up the last one.
    clock.advance(1500ms);
    drainEvents();
    EXPECT_FALSE(waiting.isDone());
    clock.advance(500ms);
    drainEvents();
    ASSERT_TRUE(waiting.isDone());
    EXPECT_EQ(errorOf<XboxCloudStreamLifecycleError>(waiting).kind(), XboxCloudStreamLifecycleError::Kind::mediaReadinessTimedOut);

    // A path that fails while the runtime waits: the user's message as mediaConnectionFailed.
    Started<void> failing(connectRuntime(*runtime));
    drainEvents();
    gather({"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host"});
    // An ICE failure has its own message about network negotiation, unlike the failed peer
    // connection state in the earlier test, which reports the media connection.
    peer().emitIceConnectionState(rtc::IceConnectionState::failed);
    drainEvents();
    // One pause of the policy, enough for the runtime to take its next look and find the failed
    // state.
    clock.advance(500ms);
    drainEvents();
    ASSERT_TRUE(failing.isDone());
    EXPECT_EQ(errorOf<XboxCloudStreamLifecycleError>(failing),
              XboxCloudStreamLifecycleError::mediaConnectionFailed(QStringLiteral("Xbox Cloud network negotiation failed.")));
    runtime->stop();
    drainEvents();
}
