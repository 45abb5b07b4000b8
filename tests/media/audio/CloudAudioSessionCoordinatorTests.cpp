/*
 * Checks how the coordinator chooses between a voice-chat session and plain playback, and how it
 * attaches a microphone track to a peer. Each test sets up what the fake platform offers or
 * refuses, calls the coordinator, then reads the session's final state, its recorded calls and the
 * log. A microphone that cannot be used is an expected outcome here: the coordinator returns false
 * or an empty result and audio carries on without it.
 */
#include "LogCapture.h"

#include "VeltranaPhone/media/CloudAudioSessionCoordinator.h"
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"
#include "VeltranaPhone/rtc/FakePeerConnection.h"
#include "tests/support/TaskTesting.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::LogCapture;
using testing::runSync;

class CoordinatorTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeAudioSession> session = std::make_shared<FakeAudioSession>();
    std::unique_ptr<CloudAudioSessionCoordinator> coordinator = std::make_unique<CloudAudioSessionCoordinator>(session);

    // The coordinator is bound to the session it was built with, so both are replaced together.
    // The log is kept, which means its counts run over the whole test and not over one section.
    void replaceSession()
    {
        session = std::make_shared<FakeAudioSession>();
        coordinator = std::make_unique<CloudAudioSessionCoordinator>(session);
    }
    LogCapture log;

    // Holds every successful fallback to the same complete state, so options or a mode left over
    // from a voice-chat attempt would show. The buffer of 0.01 s is 480 frames at 48 kHz.
    void expectPlaybackActive() const
    {
        EXPECT_EQ(session->currentCategory, AudioSessionCategory::playback);
        EXPECT_EQ(session->currentMode, AudioSessionMode::standard);
        EXPECT_EQ(session->currentOptions, 0u);
        EXPECT_TRUE(session->active);
        EXPECT_DOUBLE_EQ(session->bufferDuration, 0.01);
    }
};

TEST_F(CoordinatorTest, AsksForTheMicrophoneOnlyWhenWanted)
{
    EXPECT_FALSE(runSync(coordinator->requestMicrophonePermission(false)));
    // An unwanted microphone must not reach the platform at all, so even the permission request is
    // absent.
    EXPECT_TRUE(session->calls.isEmpty());

    EXPECT_TRUE(runSync(coordinator->requestMicrophonePermission(true)));
    EXPECT_EQ(session->calls, QStringList{QStringLiteral("requestRecordPermission")});

    session->permission = false;
    EXPECT_FALSE(runSync(coordinator->requestMicrophonePermission(true)));
    EXPECT_EQ(log.count(QStringLiteral("Microphone permission denied; using playback-only audio")), 1);
}

TEST_F(CoordinatorTest, SetsUpVoiceChatWhenAMicrophoneRouteIsUsable)
{
    session->setUsableInput(true);
    EXPECT_TRUE(coordinator->configureMicrophoneSession(true));
    EXPECT_EQ(session->currentCategory, AudioSessionCategory::playAndRecord);
    EXPECT_EQ(session->currentMode, AudioSessionMode::voiceChat);
    EXPECT_EQ(session->currentOptions, std::uint32_t(0x24));
    EXPECT_TRUE(session->active);
}

TEST_F(CoordinatorTest, FallsBackToPlaybackWheneverTheMicrophoneCannotBeUsed)
{
    // Not wanted.
    session->setUsableInput(true);
    EXPECT_FALSE(coordinator->configureMicrophoneSession(false));
    expectPlaybackActive();
    // The final state alone would not show a detour through the recording category, so the
    // recorded calls are searched as well.
    EXPECT_FALSE(session->calls.contains(QStringLiteral("setCategory(playAndRecord)")));

    // Wanted, but no input route.
    replaceSession();
    session->setUsableInput(false);
    EXPECT_FALSE(coordinator->configureMicrophoneSession(true));
    expectPlaybackActive();
    EXPECT_EQ(log.count(QStringLiteral("Microphone authorized; capture deferred until an input route appears")), 1);

    // Wanted, but the platform refuses to activate voice chat.
    replaceSession();
    session->setUsableInput(true);
    // Both paths need this call, so the fallback's own activation fails too. The category is still
    // switched to playback once and each failure is logged once, but the session never becomes
    // active, which rules out expectPlaybackActive here.
    session->failingCalls = {QStringLiteral("setActive(true)")};
    EXPECT_FALSE(coordinator->configureMicrophoneSession(true));
    EXPECT_EQ(session->calls.filter(QStringLiteral("setCategory(playback)")).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Microphone audio-session configuration failed; falling back to playback")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Playback audio-session configuration failed")), 1);

    // A platform without the play-and-record category.
    replaceSession();
    session->categories = {AudioSessionCategory::playback};
    EXPECT_FALSE(coordinator->configureMicrophoneSession(true));
    expectPlaybackActive();
}

TEST_F(CoordinatorTest, AttachesTheMicrophoneWithTheLayersProcessingOff)
{
    rtc::FakePeerConnection peer({}, nullptr);
    const auto attachment = coordinator->attachMicrophoneTrack(peer);
    ASSERT_TRUE(attachment);
    EXPECT_NE(attachment->track, nullptr);
    EXPECT_EQ(attachment->optionalConstraints,
              (std::map<QString, QString>{{QStringLiteral("googAutoGainControl"), QStringLiteral("false")},
                                          {QStringLiteral("googEchoCancellation"), QStringLiteral("false")},
                                          {QStringLiteral("googNoiseSuppression"), QStringLiteral("false")}}));

    // A closed peer yields no track. The coordinator answers with an empty optional and one log
    // line, so a caller has to test the result before using it.
    peer.close();
    EXPECT_FALSE(coordinator->attachMicrophoneTrack(peer));
    EXPECT_EQ(log.count(QStringLiteral("Unable to attach microphone track; continuing without microphone")), 1);
}

} // namespace
} // namespace veltrana
