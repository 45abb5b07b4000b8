#include "tests/gfn/stream/e2e/LoopbackSignalingRelay.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"


#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

extern const bool veltranaRtcPrivateNetwork;

using namespace veltrana;
namespace vt = veltrana::testing;
using veltrana::rtc::testing::LoopbackServerPeer;
using veltrana::rtc::testing::TestAudioDevice;

namespace {

// The game server behind the signaling server: a loopback peer per signaling connection, as a
// reclaimed session gets a fresh host.
struct GameServer
{
    explicit GameServer(vt::LocalWebSocketServer &ws) : relay(ws, nullptr) {}

    // A new peer offers on the signaling connection that is open now.
    void offerFromNewPeer()
    {
        relay.setPeer(nullptr);
        peer = std::make_unique<LoopbackServerPeer>("H264");
        peer->answerInputHandshake({0x0e, 0x02, 0x03, 0x00});
        relay.setPeer(peer.get());
        relay.sendOffer();
    }

    // The host goes away: nothing more is sent or answered.
    void stop()
    {
        relay.setPeer(nullptr);
        peer.reset();
    }

    void forwardCandidates() { relay.forwardServerCandidates(); }

    vt::SignalingRelay relay;
    std::unique_ptr<LoopbackServerPeer> peer;
};

// The microphone is wanted and granted; its track carries the test device's tone, whose RTCP
// reports give the connection its round-trip time.
class GrantingAudioSession : public StreamAudioSession
{
public:
    QCoro::Task<bool> requestMicrophonePermission(bool wanted) override { co_return wanted; }
    bool configureMicrophoneSession(bool wanted) override { return wanted; }
    void configurePlaybackSession() override {}
    std::shared_ptr<rtc::LocalAudioTrack> attachMicrophoneTrack(rtc::PeerConnection &peerConnection) override
    {
        return peerConnection.addMicrophoneTrack();
    }
};

// Takes the namespace's only interface down and up again: every packet between the peers is lost
// meanwhile, as on a dropped network.
bool setLoopbackUp(bool up)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up)
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
    else
        request.ifr_flags &= ~IFF_UP;
    done = done && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return done;
}

// A controller streaming from the loopback game server, its figures shown in full, and a
// reclaim hook that hands back the same session (the signaling server stays where it was).
struct LoopbackStream
{
    LoopbackStream()
        : server(ws), factory(rtc::makeGstPeerConnectionFactory(nullptr, std::make_shared<TestAudioDevice>()))
    {
        GFNStreamControllerEnvironment environment;
        environment.peerConnectionFactory = [this]() -> rtc::PeerConnectionFactory & { return *factory; };
        environment.localAddresses = {"127.0.0.1"};
        environment.signaling.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{"127.0.0.1"}; };
        environment.signaling.trustedCertificates = vt::testTrustStore();
        environment.signaling.webClientOrigin = QStringLiteral("https://client.test");
        environment.videoCapabilities = [](ColorModePreference) { return LocalVideoCapabilities{}; };
        environment.audioSession = std::make_shared<GrantingAudioSession>();
        controller = std::make_unique<GFNStreamController>(environment);

        session.sessionId = QStringLiteral("LOOP");
        session.serverIp = QStringLiteral("127.0.0.1");
        session.signalingUrl = QStringLiteral("wss://127.0.0.1:%1/nvst/").arg(ws.port());
        settings.codec = VideoCodec::h264;
        settings.micEnabled = true;
        settings.statsMode = StreamStatsMode::standard;

        QObject::connect(controller.get(), &GFNStreamController::stateChanged,
                         [this] { states.push_back(controller->state()); });
        controller->setOnReconnectNeeded([this]() -> QCoro::Task<std::optional<SessionInfo>> {
            ++reclaims;
            SessionInfo reclaimed = session;
            co_return reclaimed;
        });
    }

    ~LoopbackStream()
    {
        controller->disconnect();
        vt::drainEvents(10);
    }

    bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout)
    {
        return vt::waitUntil(
            [&] {
                server.forwardCandidates();
                return done();
            },
            timeout);
    }

    [[nodiscard]] bool streaming() const { return controller->state() == StreamState::streaming(); }

    void startStreaming()
    {
        vt::Started<void> connecting(
            controller->connect(session, settings, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        ASSERT_TRUE(vt::waitUntil([&] { return connecting.isDone(); }));
        ASSERT_TRUE(vt::waitUntil([&] { return ws.clientConnected(); }));
        server.offerFromNewPeer();
        ASSERT_TRUE(pump([&] { return streaming(); }, std::chrono::seconds(15)))
            << controller->state().caseName().toStdString();
    }

    // The overlay's figures: our frame counter's rate, the receiver's bitrate, the microphone's RTT.
    bool figuresAreLive(std::chrono::milliseconds timeout)
    {
        return pump([&] {
            const StreamStats &s = controller->stats();
            return s.fps > 0 && s.bitrateKbps > 0 && s.rttMs > 0;
        }, timeout);
    }

    [[nodiscard]] std::string figures() const
    {
        const StreamStats &s = controller->stats();
        return "fps " + std::to_string(s.fps) + " bitrate " + std::to_string(s.bitrateKbps) + " rtt "
            + std::to_string(s.rttMs);
    }

    vt::LocalWebSocketServer ws;
    GameServer server;
    std::unique_ptr<rtc::PeerConnectionFactory> factory;
    std::unique_ptr<GFNStreamController> controller;
    SessionInfo session;
    StreamSettings settings;
    std::vector<StreamState> states;
    int reclaims = 0;
};

} // namespace

TEST(StreamReconnectLoopback, aStoppedServerComingBackAfterThreeSecondsIsReclaimedAndStreamsAgain)
{
    LoopbackStream stream;
    stream.startStreaming();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(stream.figuresAreLive(std::chrono::seconds(15))) << stream.figures();
    EXPECT_FALSE(stream.controller->fpsHistory().isEmpty());

    // The host goes away; three seconds later a fresh one takes the reclaimed session.
    const int signalingConnections = stream.ws.upgradedConnections();
    stream.server.stop();
    stream.pump([] { return false; }, std::chrono::seconds(3));
    ASSERT_TRUE(stream.pump([&] { return stream.ws.upgradedConnections() > signalingConnections && stream.ws.clientConnected(); },
                            std::chrono::seconds(20)))
        << "no new signaling connection; state " << stream.controller->state().caseName().toStdString();
    EXPECT_EQ(stream.controller->state(), StreamState::reconnecting(1));
    stream.server.offerFromNewPeer();
    ASSERT_TRUE(stream.pump([&] { return stream.streaming(); }, std::chrono::seconds(15)))
        << stream.controller->state().caseName().toStdString();
    EXPECT_EQ(stream.reclaims, 1);
    EXPECT_EQ(stream.controller->reconnectAttempt(), 0);
    EXPECT_TRUE(std::find(stream.states.begin(), stream.states.end(), StreamState::reconnecting(1)) != stream.states.end());
    // The figures start afresh on the new connection and come alive again.
    EXPECT_TRUE(stream.figuresAreLive(std::chrono::seconds(15))) << stream.figures();
}

TEST(StreamReconnectLoopback, aFourSecondNetworkCutRecoversWithinTheGracePeriod)
{
    if (!veltranaRtcPrivateNetwork)
        GTEST_SKIP() << "cutting the network needs a private network namespace";
    LoopbackStream stream;
    stream.startStreaming();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(stream.figuresAreLive(std::chrono::seconds(15))) << stream.figures();

    // The silence is counted from the last picture decoded, which the jitter buffer and the decode
    // queue hand over a few hundred milliseconds after the cut, and is looked at every 0.5 s: a
    // cut of three seconds could end before any look saw 2.5 s of it. Four leave a second for
    // that, and end well before the grace period runs out; the grace may show just after the cut.
    bool graceSeen = false;
    const auto watchGrace = [&] {
        graceSeen = graceSeen || stream.controller->iceDisconnectGraceActive();
        return false;
    };
    ASSERT_TRUE(setLoopbackUp(false));
    stream.pump(watchGrace, std::chrono::seconds(4));
    ASSERT_TRUE(setLoopbackUp(true));
    stream.pump(watchGrace, std::chrono::milliseconds(600));
    EXPECT_TRUE(graceSeen) << "four silent seconds are a disconnection";
    EXPECT_TRUE(stream.pump([&] { return !stream.controller->iceDisconnectGraceActive(); }, std::chrono::seconds(5)));
    EXPECT_EQ(stream.controller->state(), StreamState::streaming());
    EXPECT_EQ(stream.controller->reconnectAttempt(), 0);
    EXPECT_EQ(stream.reclaims, 0);
    EXPECT_TRUE(stream.figuresAreLive(std::chrono::seconds(5))) << stream.figures();
}
