#include "tests/e2e/CloudGameHarness.h"

#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

enum class Stage { signIn, seat, offer, answer, video, input };

struct BrokenStage
{
    const char *name;
    bool FakeGFNServiceOptions::*fault;
    Stage stage;
    const char *message;
};

void PrintTo(const BrokenStage &broken, std::ostream *out)
{
    *out << broken.name;
}

void run(CloudGameHarness &game, Stage stage)
{
    switch (stage) {
    case Stage::signIn: return game.signIn();
    case Stage::seat: return game.createAndWaitForSeat();
    case Stage::offer: return game.connectSignalingAndReceiveOffer();
    case Stage::answer: return game.answerWithStandInPeer();
    case Stage::video: return game.receiveVideo();
    case Stage::input: return game.sendGamepadPackets();
    }
}

class BrokenService : public ::testing::TestWithParam<BrokenStage>
{
};

// Each stage of the cloud game, broken at the fake service in turn: the stages before it pass,
// and the broken one fails with its own message within its own limit instead of hanging.
TEST_P(BrokenService, failsTheStageClearlyAndInTime)
{
    FakeGFNServiceOptions options;
    options.pendingPolls = 0;
    options.pollIntervalSeconds = 1;
    options.*(GetParam().fault) = true;
    StageLimits limits;
    limits.signIn = std::chrono::seconds(3);
    limits.request = std::chrono::seconds(3);
    limits.offer = std::chrono::seconds(3);
    limits.polls = 4;
    CloudGameHarness game(options, limits);

    for (Stage stage : {Stage::signIn, Stage::seat, Stage::offer, Stage::answer, Stage::video, Stage::input}) {
        if (stage == GetParam().stage)
            break;
        ASSERT_NO_FATAL_FAILURE(run(game, stage)) << "a stage before the broken one failed";
    }

    ::testing::TestPartResultArray failures;
    QElapsedTimer clock;
    clock.start();
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run(game, GetParam().stage);
    }
    EXPECT_LT(clock.elapsed(), 6000) << "the broken stage took longer than its limit";
    ASSERT_GE(failures.size(), 1) << "the broken stage passed";
    std::vector<std::string> messages;
    bool fatal = false;
    for (int i = 0; i < failures.size(); ++i) {
        messages.emplace_back(failures.GetTestPartResult(i).message());
        fatal = fatal || failures.GetTestPartResult(i).fatally_failed();
    }
    EXPECT_TRUE(fatal) << "the broken stage let the run go on";
    EXPECT_THAT(messages, ::testing::Contains(::testing::HasSubstr(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, BrokenService,
    ::testing::Values(BrokenStage{"deviceCodeNeverApproved", &FakeGFNServiceOptions::neverApprove, Stage::signIn,
                                  "sign-in did not finish"},
                      BrokenStage{"queueNeverMoves", &FakeGFNServiceOptions::queueStalls, Stage::seat,
                                  "the seat was not ready after 4 polls"},
                      BrokenStage{"signalingRefused", &FakeGFNServiceOptions::refuseSignaling, Stage::offer,
                                  "signaling did not connect"},
                      BrokenStage{"offerWithheld", &FakeGFNServiceOptions::withholdOffer, Stage::offer,
                                  "no offer within 3000 ms"},
                      BrokenStage{"answerIgnored", &FakeGFNServiceOptions::ignoreAnswer, Stage::answer,
                                  "ICE did not connect through the signaling server"},
                      BrokenStage{"inputHandshakeWithheld", &FakeGFNServiceOptions::withholdInputHandshake,
                                  Stage::input, "no input handshake on input_channel_v1"}),
    [](const ::testing::TestParamInfo<BrokenStage> &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrana::e2e
