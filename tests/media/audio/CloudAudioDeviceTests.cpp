/*
 * Runs a CloudAudioDevice on the test's own thread against a fake audio session, and checks the
 * format it negotiates, the audio it moves and its rules for starting and stopping. A test sets
 * the session's route, initializes the device with a transport and starts a side, then plays the
 * hardware's part by calling the session's render or capture side. Dispatched blocks and timers
 * stay queued until a test drains them, so postponed work shows its effect only after that.
 * Results are read from the device, the transport, the session's recorded calls and the captured
 * log.
 */
#include "FakeAudioThreads.h"
#include "LogCapture.h"

#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/platform/audio/FakeAudioSession.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using testing::FakeAudioThreads;
using testing::LogCapture;
using testing::RecordingTransport;

class CloudAudioDeviceTest : public ::testing::Test
{
protected:
    std::shared_ptr<FakeAudioSession> session = std::make_shared<FakeAudioSession>();
    FakeAudioThreads threads;
    std::uint64_t now = 1'000'000'000;
    // Built from the three members above, so it must stay declared after them. The clock lambda
    // reads now on each call, which lets a test move the device's time by changing that member.
    std::unique_ptr<CloudAudioDevice> device =
        std::make_unique<CloudAudioDevice>(session, threads.threads(), [this] { return now; });
    RecordingTransport transport;
    LogCapture log;

    // Delivers one interleaved buffer of a constant value, as the input hardware would. The byte
    // size counts samples over all channels: 480 mono frames are 480 floats, or 1920 bytes. A
    // failed assertion leaves only this helper, and the calling test goes on with its next line.
    void pushMicrophone(std::size_t frames, float value = 0.5f)
    {
        ASSERT_NE(session->input, nullptr);
        const std::vector<float> samples(frames * std::size_t(session->hardwareInput.channels), value);
        const AudioBufferView view{session->hardwareInput.channels, samples.size() * sizeof(float), samples.data()};
        session->input->capture(frames, std::span<const AudioBufferView>(&view, 1));
    }
    // Asks for one period as the output hardware would, with the buffer sized from the stream
    // format in force at that moment. The samples are thrown away, as tests look at what the
    // transport or the totals recorded.
    void pull(std::size_t frames)
    {
        ASSERT_NE(session->output, nullptr);
        std::vector<std::int16_t> out(frames * std::size_t(session->output->streamFormat.channels));
        session->output->render(out.data(), frames);
    }
};

TEST(CloudAudioDeviceChannels, ChoosesEightSixOrStereoFromWhatIsUsable)
{
    struct Case
    {
        int usable, granted, expected;
    };
    // The result steps down to eight, six or two: seven usable of eight granted give 6, and five
    // of six give 2. Mono needs a grant of one channel, since one usable of two granted still
    // gives 2.
    for (const Case c : {Case{8, 8, 8}, Case{7, 8, 6}, Case{6, 6, 6}, Case{5, 6, 2}, Case{3, 4, 2}, Case{2, 2, 2},
                         Case{1, 1, 1}, Case{1, 2, 2}})
        EXPECT_EQ(CloudAudioDevice::playoutChannelsFor(c.usable, c.granted), c.expected) << c.usable << "/" << c.granted;
}

TEST_F(CloudAudioDeviceTest, ReportsStereoAt48kHzBeforeAnyPlayoutGraph)
{
    EXPECT_EQ(device->outputChannels(), 2);
    EXPECT_EQ(device->outputSampleRate(), 48000);
    // The empty format is what tells these defaults from a negotiated layout that happens to be
    // stereo at 48 kHz.
    EXPECT_FALSE(device->playoutFormat());
    EXPECT_EQ(device->inputNumberOfChannels(), 1);
    EXPECT_EQ(device->deviceInputSampleRate(), 48000);
}

TEST_F(CloudAudioDeviceTest, NegotiatesThePlayoutLayoutWithTheRoute)
{
    struct Case
    {
        int requested, routeMaximum, expectedChannels;
        QString expectedPreference;
    };
    // The request is capped by the route and raised to at least two before it reaches the session:
    // 6 on a four-channel route asks for 4, while 1 and 0 ask for 2. The granted 4 then plays as
    // stereo, because there is no four-channel layout.
    for (const Case &c : {Case{6, 4, 2, QStringLiteral("setPreferredOutputNumberOfChannels(4)")},
                          Case{8, 8, 8, QStringLiteral("setPreferredOutputNumberOfChannels(8)")},
                          Case{6, 8, 6, QStringLiteral("setPreferredOutputNumberOfChannels(6)")},
                          Case{1, 8, 2, QStringLiteral("setPreferredOutputNumberOfChannels(2)")},
                          Case{0, 8, 2, QStringLiteral("setPreferredOutputNumberOfChannels(2)")}}) {
        // Replaces the fixture's member instead of using a local, because pull() renders through
        // that member.
        session = std::make_shared<FakeAudioSession>();
        session->maximumOutputChannels = c.routeMaximum;
        device = std::make_unique<CloudAudioDevice>(session, threads.threads());
        device->requestedOutputChannels = c.requested;
        ASSERT_TRUE(device->initialize(&transport));
        ASSERT_TRUE(device->startPlayout());
        EXPECT_TRUE(session->calls.contains(c.expectedPreference)) << c.requested << ": " << session->calls.join(' ').toStdString();
        EXPECT_EQ(device->playoutFormat(), (PlayoutFormat{c.expectedChannels, 48000})) << c.requested;
        EXPECT_EQ(device->outputChannels(), c.expectedChannels);
        // Rendering one period shows that the transport is asked for the negotiated layout too,
        // beyond what the device reports about itself.
        pull(64);
        EXPECT_EQ(transport.pulledChannels, c.expectedChannels);
        EXPECT_EQ(transport.pulledRate, 48000);
    }
}

// A layer whose every pull delivers a scripted share of real audio, with so much waiting.
class ScriptedPlayoutTransport : public rtc::AudioTransport
{
public:
    struct Pull
    {
        std::size_t real;
        std::size_t waiting;
        std::uint64_t discarded;
    };
    std::vector<Pull> pulls;
    std::size_t next = 0;

    // Looks at the entry the next getPlayoutData will consume without moving on, so a backlog read
    // before a pull belongs to that pull. Past the end of the script the backlog is empty.
    [[nodiscard]] rtc::PlayoutBacklog playoutBacklog() const override
    {
        return next < pulls.size() ? rtc::PlayoutBacklog{pulls[next].waiting, pulls[next].discarded} : rtc::PlayoutBacklog{};
    }
    // The buffer is filled with silence whatever the script says; only the returned count tells
    // the caller how much was real. That count is capped at the frames asked for, and this is the
    // one place where the script advances.
    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int) override
    {
        std::fill(out, out + frames * std::size_t(channels), std::int16_t(0));
        return next < pulls.size() ? std::min(pulls[next++].real, frames) : 0;
    }
    void deliverRecordedData(const std::int16_t *, std::size_t, int, int) override {}
};

TEST_F(CloudAudioDeviceTest, CountsPlayoutConcealmentAndTheWaitBeforeEachPeriod)
{
    ScriptedPlayoutTransport layer;
    // Silence before the stream's first audio, audio, an underrun, a half period, then the layer
    // dropping audio it held too long.
    layer.pulls = {{0, 0, 0}, {480, 960, 0}, {0, 0, 0}, {240, 240, 0}, {480, 4800, 960}};
    ASSERT_TRUE(device->initialize(&layer));
    ASSERT_TRUE(device->startPlayout());
    EXPECT_EQ(device->playoutTotals(), AudioPlayoutTotals{});
    for (int i = 0; i < 5; ++i)
        pull(480);
    const AudioPlayoutTotals totals = device->playoutTotals();
    EXPECT_EQ(totals.playedSamples, 5u * 480u);
    // The third pull lacks all 480 frames and the fourth lacks 240, which makes 720. The first
    // pull is just as empty but comes before any real audio.
    EXPECT_EQ(totals.concealedSamples, 480u + 240u) << "the silence before the first audio is no concealment";
    EXPECT_EQ(totals.discardedSamples, 960u);
    // Each period's wait is weighted by its 480 samples: 480 × 6000 waiting frames / 48000 gives
    // 60 sample-seconds. Divided by the 2400 samples played, that is a mean wait of 25 ms.
    EXPECT_DOUBLE_EQ(totals.totalPlayoutDelaySeconds, 480.0 * (960 + 240 + 4800) / 48000.0);
    // The hardware line comes before the playout line, as one line per graph built.
    const QStringList lines = log.messages().filter(QRegularExpression(QStringLiteral("^(output hw|playout): ")));
    // Five pulls still leave one line of each kind, so rendering adds none. The check is fatal
    // because the next line indexes the list.
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("output hw: 2ch @48000.000000Hz layoutTag=none"));
}

TEST_F(CloudAudioDeviceTest, NothingStartsWithoutADelegate)
{
    EXPECT_FALSE(device->initializePlayout());
    EXPECT_FALSE(device->startPlayout());
    EXPECT_FALSE(device->isPlayoutInitialized());
    EXPECT_EQ(session->output, nullptr);
    EXPECT_FALSE(device->startRecording());
    EXPECT_EQ(log.count(QStringLiteral("recording start rejected: capture graph is unavailable")), 1);
    EXPECT_FALSE(device->isRecording());
}

TEST_F(CloudAudioDeviceTest, CapturesAndMeasuresOnceRecordingStarts)
{
    session->setUsableInput(true);
    // The category is set by hand, as no session coordinator takes part in these tests.
    session->currentCategory = AudioSessionCategory::playAndRecord;
    device->initialize(&transport);
    ASSERT_TRUE(device->startPlayout());
    ASSERT_TRUE(device->startRecording());
    EXPECT_TRUE(device->hasCaptureGraph());
    EXPECT_TRUE(device->isEngineRunning());
    pushMicrophone(480);
    EXPECT_EQ(transport.recordedFrames, 480u);
    EXPECT_EQ(transport.recordedChannels, 1);
    EXPECT_TRUE(device->microphoneTelemetry().snapshot().isCapturing);

    // After stopRecording nothing is delivered, though playout keeps the engine running once the
    // graph follows the playback session again.
    device->stopRecording();
    // Runs whatever stopRecording left queued, so the checks below describe the settled device and
    // not the moment right after the stop.
    threads.runAll();
    EXPECT_TRUE(device->isEngineRunning());
    pushMicrophone(480);
    // The transport adds up frames, so a total still at 480 means the second push was not
    // delivered.
    EXPECT_EQ(transport.recordedFrames, 480u);
    // 400 ms is beyond the 350 ms for which the telemetry keeps reporting activity after the last
    // measured level.
    now += 400'000'000;
    EXPECT_FALSE(device->microphoneTelemetry().snapshot().isCapturing);
}

TEST_F(CloudAudioDeviceTest, RecordingWithoutAnInputRouteIsDeferredAndKeepsPlayoutRunning)
{
    session->setUsableInput(false);
    device->initialize(&transport);
    ASSERT_TRUE(device->startPlayout());
    // Initialization succeeds although no capture graph could be built: the wish to record is
    // kept, and one recovery timer is queued to try later.
    ASSERT_TRUE(device->initializeRecording());
    EXPECT_TRUE(device->isRecordingInitialized());
    EXPECT_FALSE(device->hasCaptureGraph());
    EXPECT_TRUE(device->isEngineRunning());
    EXPECT_EQ(log.count(QStringLiteral("recording initialization deferred until input route settles")), 1);
    ASSERT_EQ(threads.timers.size(), 1u);
    EXPECT_EQ(threads.timers.front().delay, std::chrono::milliseconds(100));
}

TEST_F(CloudAudioDeviceTest, ACaptureThatWillNotStartFallsBackToPlayoutOnly)
{
    session->setUsableInput(true);
    session->currentCategory = AudioSessionCategory::playAndRecord;
    session->failInputStart = true;
    device->initialize(&transport);
    ASSERT_TRUE(device->startPlayout());
    // The caller gets a failure, yet the device has already dropped the input side and rebuilt
    // itself so that playout survives.
    EXPECT_FALSE(device->startRecording());
    EXPECT_EQ(log.count(QStringLiteral("microphone graph failed; rebuilding playout-only engine")), 1);
    EXPECT_FALSE(device->hasCaptureGraph());
    EXPECT_FALSE(device->isRecordingInitialized());
    EXPECT_TRUE(device->isEngineRunning());
    pull(64);
    EXPECT_EQ(transport.pulledChannels, 2);
}

TEST_F(CloudAudioDeviceTest, EitherSideKeepsTheEngineRunningForTheOther)
{
    session->setUsableInput(true);
    session->currentCategory = AudioSessionCategory::playAndRecord;
    device->initialize(&transport);
    device->startPlayout();
    device->startRecording();
    device->stopPlayout();
    EXPECT_TRUE(device->isEngineRunning());
    device->startPlayout();
    device->stopRecording();
    // Lets the work queued by stopRecording finish first, since that work must not stop an engine
    // that playout still needs.
    threads.runAll();
    EXPECT_TRUE(device->isEngineRunning());
    device->stopPlayout();
    EXPECT_FALSE(device->isEngineRunning());
}

TEST_F(CloudAudioDeviceTest, NothingOfAnEndedLifetimeRunsLater)
{
    session->setUsableInput(false);
    device->initialize(&transport);
    device->startPlayout();
    device->startRecording(); // asks for a recovery
    // Without a pending timer there would be nothing left over from the ended lifetime, and the
    // checks below would pass without proving anything.
    ASSERT_FALSE(threads.timers.empty());
    ASSERT_TRUE(device->terminate());
    EXPECT_EQ(session->observerCount(), 0u);
    EXPECT_FALSE(device->playoutFormat());
    // Drops the setup's own messages, so the count at the end covers only what is logged after
    // terminate.
    log.clear();
    // Work queued before terminate runs first, then a route change arrives from outside. Neither
    // may log about the route or bring the engine back.
    threads.runAll();
    session->postRouteChange(AudioRouteChangeReason::newDeviceAvailable);
    threads.runAll();
    EXPECT_EQ(log.count(QStringLiteral("route")), 0);
    EXPECT_FALSE(device->isEngineRunning());
}

} // namespace
} // namespace veltrana
