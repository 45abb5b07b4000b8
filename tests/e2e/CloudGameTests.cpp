/*
 * Runs a whole play request against the fake service, once for each codec, from sign-in through
 * queue, stream and input to leaving. The harness carries the state from step to step, so the
 * calls must keep their order. What the client observed is then compared with what the fake
 * recorded.
 */
#include "tests/e2e/CloudGameHarness.h"

#include "tests/support/TaskTesting.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

// A const at namespace scope has internal linkage by default, so extern is needed to reach the
// definition elsewhere.
extern const bool veltranaRtcPrivateNetwork;

namespace veltrana::e2e {
namespace {

struct CodecCase
{
    // Also becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char *name; // the fake's codec setting
};

// Found by argument-dependent lookup, so it has to stay in the namespace of CodecCase.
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

    // GetParam() is valid only while a parameterised test runs, so SetUpTestSuite cannot call
    // this.
    static FakeGFNServiceOptions options()
    {
        FakeGFNServiceOptions options;
        options.videoCodec = QString::fromLatin1(GetParam().name);
        options.pendingPolls = 2;
        options.pollIntervalSeconds = 0;
        return options;
    }
};

// The whole road of one play request against the fake, stage by stage on the real subsystems; a
// stage that breaks fails with its own message within its own time limit.
TEST_P(CloudGame, signsInWaitsForASeatStreamsTakesInputAndEnds)
{
    QElapsedTimer clock;
    clock.start();
    CloudGameHarness game(options());

    ASSERT_NO_FATAL_FAILURE(game.signIn());
    ASSERT_NO_FATAL_FAILURE(game.readAccount());

    ASSERT_NO_FATAL_FAILURE(game.createAndWaitForSeat());
    // Created third in the queue, then one place per poll, the seat's set-up, ready.
    EXPECT_EQ(game.observedQueuePositions(),
              (QList<std::optional<qint64>>{3, 2, 1, std::nullopt, std::nullopt}));
    // Pairs with the positions by index: 1 covers both queue and set-up, and 2 comes only with the
    // last entry.
    EXPECT_EQ(game.observedStatuses(), (QList<qint64>{1, 1, 1, 1, 2}));
    // Copied, because its id and address are still needed after leave().
    const SessionInfo session = *game.session();
    EXPECT_EQ(session.signalingUrl, game.service().signalingURL());
    EXPECT_EQ(session.serverIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(game.service().unauthorisedRequests(), 0);

    ASSERT_NO_FATAL_FAILURE(game.connectStream());
    ASSERT_NO_FATAL_FAILURE(game.receiveVideo());
    ASSERT_NO_FATAL_FAILURE(game.recoverFromLostVideo());
    ASSERT_NO_FATAL_FAILURE(game.receiveAudio());
    ASSERT_NO_FATAL_FAILURE(game.checkStatistics());
    ASSERT_NO_FATAL_FAILURE(game.pressButtonOnVirtualPad());
    ASSERT_NO_FATAL_FAILURE(game.playWithMouse());
    ASSERT_NO_FATAL_FAILURE(game.attachAFifthPadWhenTheAppComesBack());

    ASSERT_NO_FATAL_FAILURE(game.leave());
    const auto &sessions = game.service().sessions();
    ASSERT_EQ(sessions.count(session.sessionId), 1u);
    EXPECT_TRUE(sessions.at(session.sessionId).deleted) << "the fake service never saw the session deleted";
    EXPECT_TRUE(testing::runSync(game.cloudMatch().getActiveSessions(game.serviceToken(), session.streamingBaseUrl),
                                 game.limits().request)
                    .isEmpty());
    EXPECT_LT(clock.elapsed(), 45000) << "the game took most of its minute";
}

INSTANTIATE_TEST_SUITE_P(Codecs, CloudGame, ::testing::Values(CodecCase{"H264"}, CodecCase{"H265"}, CodecCase{"AV1"}),
                         [](const ::testing::TestParamInfo<CodecCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrana::e2e
