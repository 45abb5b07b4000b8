#include "tests/e2e/CloudGameHarness.h"

#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

extern const bool veltranaRtcPrivateNetwork;

namespace veltrana::e2e {
namespace {

struct CodecCase
{
    const char *name; // the fake's codec setting
    const char *rtpmap; // how the offer names it
};

void PrintTo(const CodecCase &codec, std::ostream *out)
{
    *out << codec.name;
}

class CloudGame : public ::testing::TestWithParam<CodecCase>
{
protected:
    static void SetUpTestSuite()
    {
        if (!veltranaRtcPrivateNetwork)
            std::fprintf(stderr, "no private network namespace here: staying on the host's 127.0.0.1\n");
    }

    static FakeGFNServiceOptions options()
    {
        FakeGFNServiceOptions options;
        options.videoCodec = QString::fromLatin1(GetParam().name);
        options.pendingPolls = 2;
        options.pollIntervalSeconds = 0;
        // Inside our own network namespace the standard port is ours to take.
        options.httpsPort = veltranaRtcPrivateNetwork ? 443 : 0;
        return options;
    }
};

// The whole road of one play request against the fake, stage by stage; a stage that breaks
// fails with its own message within its own time limit.
TEST_P(CloudGame, signsInWaitsForASeatStreamsTakesInputAndEnds)
{
    CloudGameHarness game(options());

    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());

    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    // Created third in the queue, then one place per poll, the seat's set-up, ready.
    EXPECT_EQ(game.observedQueuePositions(),
              (QList<std::optional<qint64>>{3, 2, 1, std::nullopt, std::nullopt}));
    EXPECT_EQ(game.observedStatuses(), (QList<qint64>{1, 1, 1, 1, 2}));
    const SessionInfo &session = *game.session();
    EXPECT_EQ(session.signalingUrl, game.service().signalingURL());
    EXPECT_EQ(session.serverIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(game.service().unauthorisedRequests(), 0);

    ASSERT_NO_FATAL_FAILURE(game.connectSignalingAndReceiveOffer());
    const QString sdp = game.offer()->sdp;
    EXPECT_TRUE(sdp.contains(QLatin1String(GetParam().rtpmap))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("OPUS/48000")) || sdp.contains(QLatin1String("opus/48000")));
    EXPECT_TRUE(sdp.contains(QLatin1String("m=application"))) << "no data channel in the offer";

    // ---- Stand-ins, to be replaced when GFNStreamController, the frame renderer and the audio
    // device land (and SessionOrchestrator replaces createAndWaitForSeat):
    // 1. GFNStreamController.connect with the ready SessionInfo replaces connectSignaling… and
    //    answerWithStandInPeer; the same checks of service().signaling() hold.
    // 2. receiveVideo becomes: decoded frames reach the renderer at the server's 30 fps (allow
    //    loss) and a sampled region of the test pattern has the expected colour.
    // 3. New: audio plays into the PulseAudio null sink (PULSE_SERVER of scripts/test-services).
    // 4. sendGamepadPackets becomes: the handshake starts the input sender, and a button pressed on
    //    an SDL2 virtual controller (SDL_JoystickAttachVirtual) arrives as the exact gamepad packet
    //    (decodeInputPacket over service().signaling().peer()->inputPackets()).
    // 5. endSession becomes leaving through the controller; the deletion checks below stay.
    ASSERT_NO_FATAL_FAILURE(game.answerWithStandInPeer());
    ASSERT_NO_FATAL_FAILURE(game.receiveVideo());
    ASSERT_NO_FATAL_FAILURE(game.sendGamepadPackets());

    ASSERT_NO_FATAL_FAILURE(game.endSession());
    const auto &sessions = game.service().sessions();
    ASSERT_EQ(sessions.count(session.sessionId), 1u);
    EXPECT_TRUE(sessions.at(session.sessionId).deleted) << "the fake service never saw the session deleted";
    EXPECT_TRUE(testing::runSync(game.cloudMatch().getActiveSessions(game.serviceToken(), session.streamingBaseUrl),
                                 game.limits().request)
                    .isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, CloudGame,
                         ::testing::Values(CodecCase{"H264", "H264/90000"}, CodecCase{"H265", "H265/90000"},
                                           CodecCase{"AV1", "AV1/90000"}),
                         [](const ::testing::TestParamInfo<CodecCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrana::e2e
