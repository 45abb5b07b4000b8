/*
 * Checks that the stream's media adapters pass calls and figures through to the audio session, the
 * cloud audio device and the health logger behind them. Fakes stand in for the session and the
 * peer connection, and the device gets thread hooks that run work on the caller's thread, so
 * results can be read straight after a call. The health log test writes a real file into a
 * temporary folder and reads it back. The last test builds the default environment and calls
 * several of the functions it holds.
 */
#include "tests/support/TaskTesting.h"

#include "VeltranaPhone/gfn/stream/StreamMediaAdapters.h"
#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"
#include "VeltranaPhone/rtc/FakePeerConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

namespace vt = veltrana::testing;

// Runs both run and dispatch tasks before returning, so no event loop is needed. Tasks given to
// after are dropped, so a test that depends on delayed device work cannot use these hooks.
CloudAudioDeviceThreads inlineThreads()
{
    CloudAudioDeviceThreads threads;
    threads.run = [](AudioTask task) { task(); };
    threads.dispatch = [](AudioTask task) { task(); };
    threads.after = [](std::chrono::milliseconds, AudioTask) {};
    return threads;
}

TEST(StreamMediaAdapters, audioSessionAsksOnlyWhenWantedAndAttachesTheMicrophone)
{
    auto fake = std::make_shared<FakeAudioSession>();
    fake->permission = true;
    fake->setUsableInput(true);
    CoordinatedStreamAudioSession session(fake);

    // The fake would grant permission here, so the false result comes from the argument alone.
    EXPECT_FALSE(vt::runSync(session.requestMicrophonePermission(false)));
    EXPECT_TRUE(vt::runSync(session.requestMicrophonePermission(true)));
    // Changing the fake between two equal calls shows that an earlier grant is not remembered.
    fake->permission = false;
    EXPECT_FALSE(vt::runSync(session.requestMicrophonePermission(true)));

    EXPECT_TRUE(session.configureMicrophoneSession(true));
    EXPECT_EQ(fake->currentCategory, AudioSessionCategory::playAndRecord);
    session.configurePlaybackSession();
    EXPECT_EQ(fake->currentCategory, AudioSessionCategory::playback);

    rtc::FakePeerConnection connection({}, nullptr);
    EXPECT_NE(session.attachMicrophoneTrack(connection), nullptr);
}

TEST(StreamMediaAdapters, audioOutputSetsTheDevicesRequestedChannels)
{
    auto device = std::make_shared<CloudAudioDevice>(std::make_shared<FakeAudioSession>(), inlineThreads());
    CloudStreamAudioOutput output(device);
    output.setRequestedOutputChannels(6);
    EXPECT_EQ(device->requestedOutputChannels.load(), 6);
}

TEST(StreamMediaAdapters, snapshotAndFactsDescribeTheSessionAsItIsNow)
{
    FakeAudioSession fake;
    fake.currentCategory = AudioSessionCategory::playAndRecord;
    fake.currentMode = AudioSessionMode::voiceChat;
    // An arbitrary option value serves here, as the snapshot must carry the number through
    // unchanged.
    fake.currentOptions = 36;
    fake.outputs = {{AudioPortType::headphones, "hp", "Headphones", 2}, {AudioPortType::usbAudio, "usb", "Dock", 2}};
    fake.offeredInputs = {{AudioPortType::builtInMicrophone, "mic", "Microphone", 1}};
    fake.latencyOut = 0.02;

    const AudioSessionSnapshot snapshot = audioSessionSnapshot(fake);
    EXPECT_EQ(snapshot.category, "playAndRecord");
    EXPECT_EQ(snapshot.mode, "voiceChat");
    EXPECT_EQ(snapshot.categoryOptions, 36u);
    ASSERT_TRUE(snapshot.availableInputs);
    EXPECT_EQ(snapshot.availableInputs->size(), 1);
    // The route prints each output as type:name, and the 0.02 s latency becomes 20.0ms. The sample
    // rate and buffer duration are not set by this test, so a change to the values reported by
    // default changes this text too.
    EXPECT_EQ(audioSessionRouteText(snapshot),
              "session category playAndRecord mode voiceChat | sampleRate 48000 Hz ioBuffer 5.0ms outputLatency "
              "20.0ms | route [Headphones:Headphones, USBAudio:Dock]");

    // The device gets a different session from the one passed below, so the route names and
    // latency in the facts must come from the passed session.
    CloudAudioDevice device(std::make_shared<FakeAudioSession>(), inlineThreads());
    const AudioOutputFacts facts = cloudAudioOutputFacts(fake, device);
    EXPECT_EQ(facts.outputRouteName, "Headphones, Dock");
    EXPECT_DOUBLE_EQ(facts.outputLatencySeconds, 0.02);
    // No capture graph: the microphone is idle and the device has no playout format yet.
    EXPECT_FALSE(facts.inputLatencyMs);
    EXPECT_FALSE(facts.playoutChannels);
}

TEST(StreamMediaAdapters, healthLogOpensWritesRowsAndCloses)
{
    QTemporaryDir caches;
    StreamHealthLoggerEnvironment environment = StreamHealthLoggerEnvironment::system();
    // Only the cache folder is redirected, which keeps the log inside the temporary folder. That
    // folder is declared before the logger and so is removed after it.
    environment.caches = caches.path();
    StreamHealthLogger logger(environment);
    SharedStreamHealthLog log(&logger);

    StreamStats sample;
    log.recordSample(sample); // no log open: nothing happens
    log.start({"requested 1920x1080 at 60 fps, max 50 Mbps"}, 60);
    ASSERT_TRUE(logger.isOpen());
    // Taken while the log is open, because the file is read back after stop.
    const QString path = *logger.currentFilePath();
    log.recordSample(sample);
    log.logEvent("ICE disconnected; grace period started");
    log.stop();
    EXPECT_FALSE(logger.isOpen());
    // The writes run on the log's own queue; stop lets them finish.
    QFile file(path);
    // Up to 200 rounds with a 10 ms sleep give the writer at least two seconds, and the loop ends
    // early once the file has content.
    for (int round = 0; round < 200 && !(file.exists() && file.size() > 0); ++round) {
        vt::drainEvents(1);
        QThread::msleep(10);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("requested 1920x1080 at 60 fps"));
    EXPECT_TRUE(text.contains("ICE disconnected; grace period started"));
}

} // namespace
} // namespace veltrana

namespace veltrana {
namespace {

TEST(StreamMediaAdapters, theDefaultEnvironmentServesEverySeamFromTheAppsOwnServices)
{
    const GFNStreamControllerEnvironment environment = defaultStreamEnvironment();
    EXPECT_TRUE(environment.peerConnectionFactory);
    EXPECT_TRUE(environment.audioSession);
    EXPECT_TRUE(environment.audioOutput);
    EXPECT_TRUE(environment.healthLog);
    EXPECT_TRUE(environment.statisticsHealthLog);
    // ASSERT, not EXPECT, because the next line calls the function.
    ASSERT_TRUE(environment.audioSessionSnapshot);
    EXPECT_TRUE(environment.audioSessionSnapshot());
    ASSERT_TRUE(environment.audioOutputFacts);
    (void)environment.audioOutputFacts();

    // A fresh log file in the cache folder's event-log folder for every stream.
    ASSERT_TRUE(environment.rtcEventLogPath);
    const auto first = environment.rtcEventLogPath();
    ASSERT_TRUE(first);
    const QFileInfo file(*first);
    EXPECT_EQ(file.dir().dirName(), "RTCEventLogs");
    EXPECT_TRUE(file.dir().exists());
    // The time uses hyphens where ISO 8601 has colons, which Windows file names cannot contain.
    // The 36 uppercase hex digits and hyphens match the length of a UUID without braces.
    EXPECT_TRUE(QRegularExpression("^rtc-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-[0-9A-F-]{36}\\.log$")
                    .match(file.fileName())
                    .hasMatch())
        << file.fileName().toStdString();
    // Two calls within the same second share a timestamp, so the suffix has to tell them apart.
    EXPECT_NE(environment.rtcEventLogPath(), first);
}

} // namespace
} // namespace veltrana
