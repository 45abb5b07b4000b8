// Against the test services' private sound server: what the device plays into the null sink is
// captured back from the sink's monitor (exposed as an ordinary source, since Qt hides monitors).
#include "LogCapture.h"

#include "VeltranaPhone/media/CloudAudioDevice.h"
#include "VeltranaPhone/media/CloudAudioSessionCoordinator.h"
#include "VeltranaPhone/platform/audio/QtAudioSession.h"
#include "tests/platform/audio/SoundServerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace veltrana {
namespace {

using testing::pactl;
using testing::waitUntil;

// Plays a 440 Hz tone in whatever layout the device pulls and keeps what the microphone sends.
class ToneTransport : public rtc::AudioTransport
{
public:
    std::size_t getPlayoutData(std::int16_t *out, std::size_t frames, int channels, int sampleRate) override
    {
        m_channels = channels;
        for (std::size_t f = 0; f < frames; ++f) {
            const auto value = std::int16_t(12000 * std::sin(2 * std::numbers::pi * 440.0 * double(m_phase++) / sampleRate));
            for (int c = 0; c < channels; ++c)
                out[f * std::size_t(channels) + std::size_t(c)] = c < 2 ? value : 0;
        }
        return frames;
    }
    void deliverRecordedData(const std::int16_t *samples, std::size_t frames, int channels, int sampleRate) override
    {
        std::lock_guard lock(m_mutex);
        m_rate = sampleRate;
        for (std::size_t f = 0; f < frames; ++f)
            m_captured.push_back(double(samples[f * std::size_t(channels)]) / 32768.0);
    }
    [[nodiscard]] std::vector<double> captured() const
    {
        std::lock_guard lock(m_mutex);
        return m_captured;
    }
    [[nodiscard]] int capturedRate() const
    {
        std::lock_guard lock(m_mutex);
        return m_rate;
    }
    [[nodiscard]] int pulledChannels() const { return m_channels; }

private:
    std::atomic<int> m_channels{0};
    std::uint64_t m_phase = 0;
    mutable std::mutex m_mutex;
    std::vector<double> m_captured;
    int m_rate = 0;
};

// Goertzel power of one frequency, normalised per sample.
double powerAt(const std::vector<double> &samples, double frequency, double rate)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (double sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return power / double(samples.size() * samples.size());
}

class AudioRoundTripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the test services' sound server";
        m_loopbackModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                  QStringLiteral("master=veltrana_null.monitor"), QStringLiteral("source_name=veltrana_loopback"),
                                  QStringLiteral("source_properties=device.description=VeltranaLoopback")});
        ASSERT_FALSE(m_loopbackModule.isEmpty()) << "could not expose the null sink's monitor";
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("veltrana_null")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("veltrana_loopback")});
        m_session = std::make_shared<QtAudioSession>();
        ASSERT_TRUE(waitUntil([this] { return m_session->isInputAvailable(); }, 3000));
    }
    void TearDown() override
    {
        if (m_device)
            m_device->terminate();
        m_device.reset();
        for (const QString &module : {m_surroundModule, m_loopbackModule})
            if (!module.isEmpty())
                pactl({QStringLiteral("unload-module"), module});
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("veltrana_null")});
    }

    std::shared_ptr<QtAudioSession> m_session;
    // Outlives the device: the audio thread pulls from it until terminate() returns.
    ToneTransport transport;
    std::shared_ptr<CloudAudioDevice> m_device;
    QString m_loopbackModule;
    QString m_surroundModule;
};

// One test on purpose: it changes the server's default devices, which no other test may see
// half-way (ctest runs test cases in parallel).
TEST_F(AudioRoundTripTest, ToneComesBackThroughTheCapturePathAndPlayoutFollowsADeviceChange)
{
    testing::LogCapture log;
    CloudAudioSessionCoordinator coordinator(m_session);
    ASSERT_TRUE(coordinator.configureMicrophoneSession(true));

    m_device = std::make_shared<CloudAudioDevice>(m_session, CloudAudioDeviceThreads::audioThread());
    m_device->requestedOutputChannels = 6;
    ASSERT_TRUE(m_device->initialize(&transport));
    ASSERT_TRUE(m_device->startPlayout());
    ASSERT_TRUE(m_device->startRecording());
    // The null sink is stereo: a 5.1 stream plays as stereo there.
    EXPECT_EQ(m_device->playoutFormat(), (PlayoutFormat{2, 48000}));

    // The first buffers of a fresh stream may stall for about two seconds: wait generously.
    ASSERT_TRUE(waitUntil([&] { return transport.captured().size() >= 48000; }, 8000)) << "nothing was captured";
    EXPECT_EQ(transport.pulledChannels(), 2);
    EXPECT_EQ(transport.capturedRate(), 48000);
    EXPECT_TRUE(waitUntil([&] { return m_device->microphoneTelemetry().snapshot().isCapturing; }, 2000));

    const std::vector<double> captured = transport.captured();
    const std::vector<double> tail(captured.end() - 24000, captured.end());
    const double tone = powerAt(tail, 440, 48000);
    EXPECT_GT(tone, 1e-3) << "the tone did not come back";
    EXPECT_GT(tone, 100 * powerAt(tail, 1000, 48000));
    EXPECT_GT(tone, 100 * powerAt(tail, 300, 48000));

    // A surround device becomes the default: route recovery rebuilds playout in 5.1.
    m_surroundModule = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                              QStringLiteral("sink_name=veltrana_surround"), QStringLiteral("channels=6"),
                              QStringLiteral("channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right"),
                              QStringLiteral("sink_properties=device.description=VeltranaSurround")});
    ASSERT_FALSE(m_surroundModule.isEmpty());
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("veltrana_surround")});

    ASSERT_TRUE(waitUntil([&] { return m_device->playoutFormat() == PlayoutFormat{6, 48000}; }, 8000))
        << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(log.count(QStringLiteral("route recovery attempt")), 1);
    EXPECT_TRUE(waitUntil([&] { return transport.pulledChannels() == 6; }, 5000));
    EXPECT_EQ(outputPortNames(*m_session), QStringLiteral("VeltranaSurround"));
    EXPECT_TRUE(waitUntil([] { return currentAudioOutputPortNames() == QStringLiteral("VeltranaSurround"); }, 3000));
    EXPECT_TRUE(m_device->isRecording());
}

} // namespace
} // namespace veltrana
