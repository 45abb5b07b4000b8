#include "VeltranaPhone/platform/audio/PulseServerWatcher.h"
#include "VeltranaPhone/platform/audio/QtAudioSession.h"
#include "tests/platform/audio/SoundServerTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace veltrana {
namespace {

using testing::waitUntil;

// Runs against the private sound server of the test services: one null sink named
// "VeltranaNull" and no microphone (Qt does not offer the sink's monitor as an input).
class QtAudioSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test services' sound server";
    }
};

TEST_F(QtAudioSessionTest, RoutesOutputToTheDefaultSinkInItsOwnLayout)
{
    QtAudioSession session;
    const auto outputs = session.currentOutputs();
    ASSERT_EQ(outputs.size(), 1u);
    // The media tests briefly make a 5.1 null sink the default; either is the server's own.
    if (outputs.front().name == QStringLiteral("VeltranaSurround"))
        GTEST_SKIP() << "another test holds the surround sink as default";
    EXPECT_EQ(outputs.front().name, QStringLiteral("VeltranaNull"));
    EXPECT_EQ(outputs.front().type, AudioPortType::speaker);
    EXPECT_EQ(session.maximumOutputNumberOfChannels(), 2);
    EXPECT_EQ(outputPortNames(session), QStringLiteral("VeltranaNull"));
    EXPECT_NO_THROW(session.setActive(true));
}

TEST_F(QtAudioSessionTest, NoMicrophoneIsTheDeniedPath)
{
    QtAudioSession session;
    if (session.isInputAvailable())
        GTEST_SKIP() << "another test exposes the null sink's monitor as a microphone";
    session.setCategory(AudioSessionCategory::playAndRecord, AudioSessionMode::voiceChat,
                        AudioSessionOption::allowBluetooth | AudioSessionOption::allowBluetoothA2DP);
    EXPECT_TRUE(session.currentInputs().empty());
    EXPECT_EQ(session.inputHardwareFormat().channels, 0);
    EXPECT_THROW((void)session.openInput([](std::size_t, std::span<const AudioBufferView>) {}), AudioSessionError);

    std::optional<bool> answer;
    session.requestRecordPermission([&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer) << "answers later, on the event loop";
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 2000));
    EXPECT_FALSE(*answer);
}

TEST_F(QtAudioSessionTest, PlaysOutThroughTheRenderFunction)
{
    QtAudioSession session;
    std::atomic<std::size_t> rendered{0};
    auto stream = session.openOutput(2, 48000, [&](std::int16_t *out, std::size_t frames) {
        std::fill(out, out + frames * 2, std::int16_t(0));
        rendered += frames;
    });
    ASSERT_NO_THROW(stream->start());
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(waitUntil([&] { return rendered >= 4800; }, 5000));
    stream->stop();
    EXPECT_FALSE(stream->isRunning());
}

// The session's output latency is the sound server's own figure for our playing stream: the
// audio it holds for us plus the sink's delay, which only exists while something plays.
TEST_F(QtAudioSessionTest, OutputLatencyIsWhatTheServerHoldsForOurStream)
{
    QtAudioSession session;
    EXPECT_EQ(session.outputHardwareFormat().channelLayoutTag,
              session.outputHardwareFormat().channels == 2 ? std::optional(AudioChannelLayoutTag::stereo)
                                                           : std::optional(AudioChannelLayoutTag::mpeg51A));
    std::atomic<std::size_t> rendered{0};
    auto stream = session.openOutput(2, 48000, [&](std::int16_t *out, std::size_t frames) {
        std::fill(out, out + frames * 2, std::int16_t(0));
        rendered += frames;
    });
    ASSERT_NO_THROW(stream->start());
    ASSERT_TRUE(waitUntil([&] { return rendered >= 4800; }, 5000));
    // Each reading asks again; the server answers on its own thread.
    const bool measured = waitUntil([&] { return session.outputLatency() > 0.001; }, 5000);
    const double latency = session.outputLatency();
    EXPECT_TRUE(measured) << latency;
    EXPECT_LT(latency, 2.5) << "a stream's whole buffer at most";
    stream->stop();
}

TEST_F(QtAudioSessionTest, WatcherReportsTheServersDefaults)
{
    std::mutex mutex;
    std::optional<PulseServerWatcher::Defaults> seen;
    PulseServerWatcher watcher([&](PulseServerWatcher::Defaults defaults) {
        std::lock_guard lock(mutex);
        seen = defaults;
    });
    ASSERT_TRUE(waitUntil([&] { std::lock_guard lock(mutex); return seen.has_value(); }, 3000));
    EXPECT_TRUE(watcher.isConnected());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(seen->sink.startsWith(QStringLiteral("veltrana_"))) << seen->sink.toStdString();
}

TEST(QtAudioSession, RejectsNonsensicalPreferences)
{
    QtAudioSession session;
    EXPECT_THROW(session.setPreferredOutputNumberOfChannels(0), AudioSessionError);
    EXPECT_THROW(session.setPreferredIOBufferDuration(0), AudioSessionError);
}

} // namespace
} // namespace veltrana
