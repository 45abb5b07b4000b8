/*
 * Drives the audio device against a fake session and hand-run threads to check how it recovers
 * from route changes, failed streams and a missing microphone. A test posts an event or breaks a
 * stream, which queues delayed work; runAll() then carries that work out, and the test reads the
 * log, the fired delays, the session's calls and the device state. Session properties that should
 * shape the first graph have to be set before startPlaying(), which also wipes the records so that
 * later checks see only what the test caused.
 */
#include "FakeAudioThreads.h"
#include "LogCapture.h"

#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioThreads;
using testing::LogCapture;
using testing::RecordingTransport;

class RouteRecoveryTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeAudioSession> session = std::make_shared<FakeAudioSession>();
    FakeAudioThreads threads;
    // Built from both members above, so it has to be declared after them.
    std::unique_ptr<CloudAudioDevice> device = std::make_unique<CloudAudioDevice>(session, threads.threads());
    RecordingTransport transport;
    LogCapture log;

    void startPlaying()
    {
        ASSERT_TRUE(device->initialize(&transport));
        ASSERT_TRUE(device->startPlayout());
        // Start-up work must finish before the records are cleared, or its delays, calls and log
        // lines would count toward the test.
        threads.runAll();
        threads.firedDelays.clear();
        session->calls.clear();
        log.clear();
    }
};

TEST_F(RouteRecoveryTest, CategoryChangesAreIgnoredAndBurstsRunOnlyTheLastRecovery)
{
    startPlaying();
    session->postRouteChange(AudioRouteChangeReason::categoryChange);
    // Checked before anything is run: the event must not even schedule a recovery.
    EXPECT_TRUE(threads.timers.empty());

    for (int i = 0; i < 3; ++i)
        session->postRouteChange(AudioRouteChangeReason::routeConfigurationChange);
    threads.runAll();
    // Three events leave a single line with this tag, so the two superseded recoveries end without
    // logging. The next check shows that the surviving one found nothing to rebuild.
    EXPECT_EQ(log.count(QStringLiteral("(routeChange:8)")), 1);
    EXPECT_EQ(log.count(QStringLiteral("route notification ignored; graph is current (routeChange:8)")), 1);
}

TEST_F(RouteRecoveryTest, ABufferDurationChangeRefreshesParametersWithoutARebuild)
{
    startPlaying();
    const auto *output = session->output;
    session->bufferDuration = 0.02;
    session->postRouteChange(AudioRouteChangeReason::routeConfigurationChange);
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("audio parameters refreshed without graph rebuild (routeChange:8)")), 1);
    EXPECT_EQ(log.count(QStringLiteral("route notification ignored; graph is current (routeChange:8)")), 1);
    // The same stream object is still in use, which shows that the longer buffer duration was
    // taken over without reopening the output.
    EXPECT_EQ(session->output, output);
}

TEST_F(RouteRecoveryTest, ANewOutputRebuildsThePlayoutGraph)
{
    device->requestedOutputChannels = 6;
    startPlaying();
    // Six channels were requested, but the format follows what the current output can play, so it
    // starts as stereo and grows only after the route changes.
    EXPECT_EQ(device->playoutFormat(), (PlayoutFormat{2, 48000}));
    session->outputs = {{AudioPortType::usbAudio, QStringLiteral("usb"), QStringLiteral("USB Surround"), 6}};
    session->maximumOutputChannels = 6;
    session->postRouteChange(AudioRouteChangeReason::newDeviceAvailable);
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("route recovery attempt 1 (routeChange:1) running=1")), 1);
    EXPECT_EQ(device->playoutFormat(), (PlayoutFormat{6, 48000}));
    EXPECT_TRUE(device->isEngineRunning());
}

TEST_F(RouteRecoveryTest, AStreamThatFailsMidStreamIsRebuiltAsAnEngineConfigurationChange)
{
    startPlaying();
    FakeAudioSession::Stream *failed = session->output;
    ASSERT_NE(failed, nullptr);
    // startPlaying() does not reset this counter, so only a rise above this value shows that
    // another stream was started.
    const int started = session->streamsStarted;
    session->failStream(*failed);
    // The engine counts as stopped as soon as the stream fails; the rebuild waits for the queued
    // work.
    EXPECT_FALSE(device->isEngineRunning());
    threads.runAll();
    // A single delay means the first attempt succeeded and no retry followed.
    EXPECT_EQ(threads.firedDelays, (std::vector<std::chrono::milliseconds>{100ms}));
    EXPECT_EQ(log.count(QStringLiteral("route recovery attempt 1 (engineConfigurationChange) running=0")), 1);
    ASSERT_NE(session->output, nullptr);
    EXPECT_TRUE(session->output->running);
    EXPECT_GT(session->streamsStarted, started);
    EXPECT_TRUE(device->isEngineRunning());
    EXPECT_TRUE(device->isPlaying());

    // A failure reported after the device ended belongs to no stream of ours.
    ASSERT_TRUE(device->terminate());
    // Drains what termination left queued before the log is cleared, so the final count covers
    // only the stray stream.
    threads.runAll();
    log.clear();
    const std::unique_ptr<AudioStream> stray = session->openOutput(2, 48000, {});
    session->failStream(static_cast<FakeAudioSession::Stream &>(*stray));
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("engineConfigurationChange")), 0);
}

TEST_F(RouteRecoveryTest, AFailingChainBacksOffAndPausesAfterSixAttempts)
{
    startPlaying();
    // Nothing is recording, so recovery tries to bring the session back to playback. That needs
    // setActive(false), which is made to fail, and so each attempt ends the same way.
    session->currentCategory = AudioSessionCategory::playAndRecord;
    session->failingCalls = {QStringLiteral("setActive(false)")};
    session->postRouteChange(AudioRouteChangeReason::routeConfigurationChange);
    threads.runAll();
    // One delay per attempt: the wait grows to 1000 ms and then stays there, about 3.85 seconds in
    // total before the pause.
    EXPECT_EQ(threads.firedDelays, (std::vector<std::chrono::milliseconds>{100ms, 250ms, 500ms, 1000ms, 1000ms, 1000ms}));
    EXPECT_EQ(log.count(QStringLiteral("playback audio session restoration failed")), 6);
    EXPECT_EQ(log.count(QStringLiteral("route recovery paused after 6 attempts; intent retained until the next route event "
                                       "(routeChange:8)")),
              1);
    // Pausing does not cancel playback: the device still reports playing, so a later route event
    // can take recovery up again.
    EXPECT_TRUE(device->isPlaying());
}

TEST_F(RouteRecoveryTest, AcquiresTheHeadsetMicrophoneNamedLikeThePlayingOutput)
{
    session->setUsableInput(false);
    session->outputs = {{AudioPortType::bluetoothA2DP, QStringLiteral("bt-out"), QStringLiteral("Evolve2 65 Headset"), 2}};
    const AudioPort builtIn{AudioPortType::builtInMicrophone, QStringLiteral("mic"), QStringLiteral("Built-In Microphone"), 1};
    // Only the name ties this input to the output: the identifiers differ, and the names match
    // only when case is ignored. The built-in microphone is listed first, so simply taking the
    // first input would fail the test.
    const AudioPort headset{AudioPortType::bluetoothHFP, QStringLiteral("bt-in"), QStringLiteral("evolve2 65 headset"), 1};
    session->inputsUnderPlayAndRecord = {builtIn, headset};
    startPlaying();

    EXPECT_TRUE(device->startRecording());
    // startRecording() succeeds before any microphone is available; the graph appears only once
    // the queued acquisition has run.
    EXPECT_FALSE(device->hasCaptureGraph());
    threads.runAll();

    EXPECT_TRUE(session->calls.contains(QStringLiteral("setCategory(playAndRecord)")));
    EXPECT_EQ(session->currentOptions, std::uint32_t(0x24));
    EXPECT_TRUE(session->calls.contains(QStringLiteral("setPreferredInput(evolve2 65 headset)")));
    EXPECT_EQ(log.count(QStringLiteral("microphone route reacquisition requested")), 1);
    ASSERT_TRUE(device->hasCaptureGraph());

    const std::vector<float> samples(256, 0.5f);
    const AudioBufferView view{1, samples.size() * sizeof(float), samples.data()};
    // Pushes one mono buffer through the fake input to show that the new graph really reaches the
    // transport, not just that it exists.
    session->input->capture(256, std::span<const AudioBufferView>(&view, 1));
    EXPECT_EQ(transport.recordedFrames, 256u);
}

TEST_F(RouteRecoveryTest, AReadyVoiceChatSessionIsNotDeactivatedForAcquisition)
{
    session->setUsableInput(false);
    // Category, mode and options already suit voice chat before playback starts, so acquisition
    // can choose an input without first deactivating the session.
    session->currentCategory = AudioSessionCategory::playAndRecord;
    session->currentMode = AudioSessionMode::voiceChat;
    session->currentOptions = AudioSessionOption::allowBluetooth | AudioSessionOption::allowBluetoothA2DP;
    startPlaying();
    // Offered only after start-up, so the microphone is found by the acquisition that
    // startRecording() triggers.
    session->offeredInputs = {{AudioPortType::builtInMicrophone, QStringLiteral("mic"), QStringLiteral("Built-In Microphone"), 1}};
    device->startRecording();
    threads.runAll();
    EXPECT_FALSE(session->calls.contains(QStringLiteral("setActive(false)")));
    EXPECT_TRUE(session->calls.contains(QStringLiteral("setPreferredInput(Built-In Microphone)")));
    EXPECT_TRUE(device->hasCaptureGraph());
}

TEST_F(RouteRecoveryTest, GivesUpTheMicrophoneAfterFourAttemptsUntilADeviceComesOrGoes)
{
    session->setUsableInput(false);
    startPlaying();
    device->startRecording();
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("microphone route acquisition attempt 4/4")), 1);
    EXPECT_EQ(log.count(QStringLiteral("microphone route acquisition attempt 5/4")), 0);
    EXPECT_EQ(log.count(QStringLiteral("microphone route acquisition paused after 4 attempts")), 1);
    // Giving up returns the session to playback, and the output engine keeps running without a
    // microphone.
    EXPECT_EQ(session->currentCategory, AudioSessionCategory::playback);
    EXPECT_TRUE(device->isEngineRunning());

    // A plain route event resumes the back-off where acquisition stopped; a removed device starts afresh.
    threads.firedDelays.clear();
    session->postRouteChange(AudioRouteChangeReason::routeConfigurationChange);
    ASSERT_EQ(threads.timers.size(), 1u);
    EXPECT_EQ(threads.timers.front().delay, 1000ms);
    session->postRouteChange(AudioRouteChangeReason::oldDeviceUnavailable);
    // The superseded timer stays in the list beside the new one, so the shorter delay is read from
    // the back.
    ASSERT_EQ(threads.timers.size(), 2u);
    EXPECT_EQ(threads.timers.back().delay, 100ms);
    log.clear();
    threads.runAll();
    // Both timers fire here, yet together they produce just one first attempt. The log was cleared
    // beforehand because the earlier round has attempt lines of its own.
    EXPECT_EQ(log.count(QStringLiteral("microphone route acquisition attempt 1/4")), 1);
}

TEST_F(RouteRecoveryTest, RestoringAPlaybackSessionThatIsInPlaceMakesNoCall)
{
    startPlaying();
    device->stopRecording();
    // Stopping a recording that never began still leads to a playback restore, which must notice
    // that the session is already right. startPlaying() emptied the list, so any entry would come
    // from this call.
    EXPECT_TRUE(session->calls.isEmpty()) << session->calls.join(' ').toStdString();
}

TEST_F(RouteRecoveryTest, TerminationVoidsAWaitingRecovery)
{
    startPlaying();
    session->postRouteChange(AudioRouteChangeReason::newDeviceAvailable);
    ASSERT_EQ(threads.timers.size(), 1u);
    device->terminate();
    log.clear();
    // The timer was pending when the device terminated and is run now. The bare word "route"
    // matches any recovery or route notification line, so even a message about ignoring the event
    // would fail the test.
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("route")), 0);
}

} // namespace
} // namespace veltrana
