/*
 * Runs the stages of a cloud game against a fake service with one fault switched on, and checks
 * that the run fails at the right stage, in time and with a fitting message. Each table row
 * becomes one test on a harness of its own. Stages before the broken one must pass; the broken one
 * then runs under a reporter that catches its failures for the checks that follow.
 */
#include "tests/e2e/CloudGameHarness.h"

#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace veltrana::e2e {
namespace {

enum class Stage { signIn, seat, stream, video, audio, input };

struct BrokenStage
{
    const char *name;
    // A pointer to member, so that one table can name different switches of the same options type.
    bool FakeGFNServiceOptions::*fault;
    Stage stage;
    const char *message;
};

// Found by gtest through argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const BrokenStage &broken, std::ostream *out)
{
    *out << broken.name;
}

// Stages report through gtest failures and return nothing, so a caller has to look at the failures
// afterwards.
void run(CloudGameHarness &game, Stage stage)
{
    switch (stage) {
    case Stage::signIn: return game.signIn();
    case Stage::seat: return game.createAndWaitForSeat();
    case Stage::stream: return game.connectStream();
    case Stage::video: return game.receiveVideo();
    case Stage::audio: return game.receiveAudio();
    case Stage::input: return game.pressButtonOnVirtualPad();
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
    // The limits turn up in the expected messages: 3 s for the seat is the "3000 ms" of
    // queueNeverMoves, and 5 s to connect is the "5000 ms" of offerWithheld. Change them together.
    limits.signIn = std::chrono::seconds(3);
    limits.request = std::chrono::seconds(3);
    limits.seat = std::chrono::seconds(3);
    limits.connect = std::chrono::seconds(5);
    limits.media = std::chrono::seconds(3);
    CloudGameHarness game(options, limits);

    for (Stage stage : {Stage::signIn, Stage::seat, Stage::stream, Stage::video, Stage::audio, Stage::input}) {
        if (stage == GetParam().stage)
            break;
        // A fatal failure returns only from the function it happens in; this wrapper makes it end
        // the test as well.
        ASSERT_NO_FATAL_FAILURE(run(game, stage)) << "a stage before the broken one failed";
    }

    ::testing::TestPartResultArray failures;
    QElapsedTimer clock;
    clock.start();
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Failures are held back only while the reporter is in scope, so the block closes before
        // the checks below report their own.
        run(game, GetParam().stage);
    }
    // The longest single limit is 5 s, which leaves 3 s to spare.
    EXPECT_LT(clock.elapsed(), 8000) << "the broken stage took longer than its limit";
    ASSERT_GE(failures.size(), 1) << "the broken stage passed";
    std::vector<std::string> messages;
    bool fatal = false;
    for (int i = 0; i < failures.size(); ++i) {
        messages.emplace_back(failures.GetTestPartResult(i).message());
        fatal = fatal || failures.GetTestPartResult(i).fatally_failed();
    }
    EXPECT_TRUE(fatal) << "the broken stage let the run go on";
    // Other failures may come along; one message with this text is enough.
    EXPECT_THAT(messages, ::testing::Contains(::testing::HasSubstr(GetParam().message)));
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stages, BrokenService,
    ::testing::Values(BrokenStage{"deviceCodeNeverApproved", &FakeGFNServiceOptions::neverApprove, Stage::signIn,
                                  "sign-in did not finish"},
                      BrokenStage{"queueNeverMoves", &FakeGFNServiceOptions::queueStalls, Stage::seat,
                                  "the seat was not ready within 3000 ms"},
                      BrokenStage{"signalingRefused", &FakeGFNServiceOptions::refuseSignaling, Stage::stream,
                                  "the stream did not start"},
                      BrokenStage{"offerWithheld", &FakeGFNServiceOptions::withholdOffer, Stage::stream,
                                  "the stream did not start within 5000 ms"},
                      BrokenStage{"answerIgnored", &FakeGFNServiceOptions::ignoreAnswer, Stage::stream,
                                  "the server peer got no answer it could apply"},
                      BrokenStage{"videoWithheld", &FakeGFNServiceOptions::withholdVideo, Stage::video,
                                  "no video track within 3000 ms"},
                      BrokenStage{"inputHandshakeWithheld", &FakeGFNServiceOptions::withholdInputHandshake,
                                  Stage::input, "no input handshake"}),
    [](const ::testing::TestParamInfo<BrokenStage> &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrana::e2e
