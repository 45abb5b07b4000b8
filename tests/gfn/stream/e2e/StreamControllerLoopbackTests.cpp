/*
 * Takes a stream controller through one whole session against a peer in the same process.
 * Signaling passes through a local WebSocket server and a relay that hands offers, answers and
 * candidates between the two sides. The steps depend on each other: signaling, offer and answer,
 * streaming state, video frames, input handshake, and only then input packets. Waits after the
 * offer keep the relay moving, and disconnecting must end both the peer connection and the
 * signaling socket.
 */
#include "tests/gfn/stream/e2e/LoopbackSignalingRelay.h"
#include "tests/rtc/e2e/LoopbackHarness.h"
#include "tests/support/TaskTesting.h"

#include "VeltranaPhone/gfn/stream/GFNStreamController.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

extern const bool veltranaRtcPrivateNetwork;

using namespace veltrana;
namespace vt = veltrana::testing;
using veltrana::rtc::testing::FrameCounter;
using veltrana::rtc::testing::LoopbackServerPeer;

namespace {

// Reads four bytes with the lowest first, so 07 00 00 00 gives 7. There is no range check: the
// caller must have made sure that at + 3 lies inside the packet.
std::uint32_t le32(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
        | std::uint32_t(bytes[at + 3]) << 24;
}

// The peer's candidates reach the controller only when they are forwarded, so each poll does that
// before testing the condition. A plain wait could stall the connection.
bool pumpUntil(vt::SignalingRelay &relay, const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return vt::waitUntil(
        [&] {
            relay.forwardServerCandidates();
            return done();
        },
        timeout);
}

} // namespace

TEST(StreamControllerLoopback, connectsReceivesVideoSendsInputAndDisconnects)
{
    if (!veltranaRtcPrivateNetwork)
        std::fprintf(stderr, "no private network namespace here: staying on the host's 127.0.0.1\n");

    vt::LocalWebSocketServer ws;
    LoopbackServerPeer peer("H264");
    // Protocol version 3: every input message but the heartbeat carries the timestamped header.
    peer.answerInputHandshake({0x0e, 0x02, 0x03, 0x00});
    vt::SignalingRelay relay(ws, &peer);

    auto factory = rtc::makeGstPeerConnectionFactory(nullptr, nullptr);
    GFNStreamControllerEnvironment environment;
    // The controller gets a reference, so the factory is declared before it and is destroyed after
    // it.
    environment.peerConnectionFactory = [&]() -> rtc::PeerConnectionFactory & { return *factory; };
    environment.localAddresses = {"127.0.0.1"};
    environment.signaling.resolve = [](QString) -> QCoro::Task<QStringList> { co_return QStringList{"127.0.0.1"}; };
    environment.signaling.trustedCertificates = vt::testTrustStore();
    environment.signaling.webClientOrigin = QStringLiteral("https://client.test");
    environment.videoCapabilities = [](ColorModePreference) { return LocalVideoCapabilities{}; };
    GFNStreamController controller(environment);

    SessionInfo session;
    session.sessionId = QStringLiteral("LOOP");
    session.serverIp = QStringLiteral("127.0.0.1");
    session.signalingUrl = QStringLiteral("wss://127.0.0.1:%1/nvst/").arg(ws.port());
    StreamSettings settings;
    settings.codec = VideoCodec::h264;

    vt::Started<void> connecting(controller.connect(session, settings, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(vt::waitUntil([&] { return connecting.isDone(); }));
    // Connecting finishes once signaling is up; the state moves on only after the offer that
    // follows.
    ASSERT_EQ(controller.state(), StreamState::connecting());

    relay.sendOffer();
    ASSERT_TRUE(pumpUntil(relay, [&] { return relay.answered; })) << "the loopback peer took no answer";
    EXPECT_FALSE(relay.extraDescription.isEmpty());
    ASSERT_TRUE(pumpUntil(relay, [&] { return controller.state() == StreamState::streaming(); }))
        << "state " << controller.state().caseName().toStdString();

    // Video arrives on the track the controller took up.
    ASSERT_TRUE(pumpUntil(relay, [&] { return controller.videoTrack() != nullptr; }));
    FrameCounter frames;
    controller.videoTrack()->addSink(&frames);
    EXPECT_TRUE(pumpUntil(relay, [&] { return frames.frames >= 5; })) << "frames: " << frames.frames;

    // The server's handshake starts the input sender; its packets reach the server.
    ASSERT_TRUE(pumpUntil(relay, [&] { return controller.inputReady(); })) << "no input handshake";
    EXPECT_EQ(controller.protocolVersion(), 3);
    ASSERT_NE(controller.inputSender(), nullptr);
    controller.inputSender()->handleMouseMove(5, -3);
    // The heartbeat is a bare four-byte packet holding 2, without the timestamped header that the
    // mouse packet has.
    const auto heartbeat = [&] {
        for (const auto &packet : peer.inputPackets())
            if (packet.size() == 4 && le32(packet, 0) == 2)
                return true;
        return false;
    };
    // The message type is stored lowest byte first, but the two movements highest byte first. The
    // cast to 16 bits restores the sign: FF FD is 65533 and becomes -3. The first matching packet
    // decides the result.
    const auto mouseMove = [&] {
        for (const auto &packet : peer.inputPackets())
            if (packet.size() == 34 && packet[0] == 0x23 && packet[9] == 0x21 && le32(packet, 12) == 7) {
                const auto dx = std::int16_t(packet[16] << 8 | packet[17]);
                const auto dy = std::int16_t(packet[18] << 8 | packet[19]);
                return dx == 5 && dy == -3;
            }
        return false;
    };
    EXPECT_TRUE(pumpUntil(relay, mouseMove)) << "no mouse packet decoded; " << peer.inputPackets().size() << " packets";
    EXPECT_TRUE(pumpUntil(relay, heartbeat, std::chrono::seconds(5))) << "no heartbeat decoded";
    const auto sent = controller.inputSendPath().stateSnapshot();
    EXPECT_GT(sent.accepted, 0u);
    EXPECT_EQ(sent.dropped, 0u);

    // The sink is a local object, so it is taken off while the track still exists.
    controller.videoTrack()->removeSink(&frames);
    controller.disconnect();
    EXPECT_EQ(controller.state(), StreamState::idle());
    EXPECT_EQ(controller.peerConnection(), nullptr);
    vt::drainEvents(10);
    // State and peer connection change within the disconnect call, but the socket closes through
    // the event loop, so this has to be waited for.
    EXPECT_TRUE(vt::waitUntil([&] { return !ws.clientConnected(); })) << "signaling left open";
}
