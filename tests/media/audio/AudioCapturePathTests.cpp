/*
 * Exercises the path from raw capture buffers to the transport: float input is converted to 16-bit
 * interleaved samples, handed to a delivery callback and, if that succeeds, measured as a
 * microphone level. The fixture arms the telemetry, builds a context tied to that generation and
 * keeps what the callback received. Tests then compare the delivered samples, the returned status
 * and the telemetry snapshot. Delivery depends on the generation being both active and the newest
 * one armed.
 */
#include "VeltranaPhone/media/AudioCapturePath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace veltrana {
namespace {

struct Delivery
{
    std::vector<std::int16_t> samples;
    std::size_t frames = 0;
    int channels = 0;
    int calls = 0;
    // Set by a test rather than by the callback, which returns it as the result of the delivery.
    int status = 0;
};

class CapturePathTest : public ::testing::Test
{
protected:
    std::uint64_t now = 1'000'000'000;
    // Reads the clock through the fixture, so time stands still unless a test changes now.
    MicrophoneTelemetry telemetry{[this] { return now; }};
    Delivery delivered;

    // The callback keeps a pointer to the fixture, so the context must not outlive the test.
    // Activation uses the writer that arm() just returned; a later arm() makes this context stale.
    CaptureContext makeContext(int inputChannels)
    {
        const auto writer = telemetry.arm();
        telemetry.setActive(writer, true);
        return CaptureContext(&telemetry, writer.generation, inputChannels, 48000,
                              [this](const std::int16_t *samples, std::size_t frames, int channels, int) {
                                  delivered.samples.assign(samples, samples + frames * std::size_t(channels));
                                  delivered.frames = frames;
                                  delivered.channels = channels;
                                  ++delivered.calls;
                                  return delivered.status;
                              });
    }
    // Borrows the vector's memory, so the vector must outlive the view. The size is in bytes: two
    // floats give 8.
    static AudioBufferView view(const std::vector<float> &samples, int channels)
    {
        return {channels, samples.size() * sizeof(float), samples.data()};
    }
};

TEST_F(CapturePathTest, InterleavesSeparateChannelBuffersAndKeepsOnlyTwo)
{
    auto context = makeContext(4);
    const std::vector<float> left{0.5f, 0.25f}, right{-0.5f, -0.25f}, third{0.9f, 0.9f}, fourth{0.9f, 0.9f};
    const std::vector<AudioBufferView> buffers{view(left, 1), view(right, 1), view(third, 1), view(fourth, 1)};
    EXPECT_EQ(deliverCapturedAudio(context, 2, buffers), 0);
    EXPECT_EQ(delivered.channels, 2);
    // Scaling is by 32767 and drops the fraction: 0.5 gives 16383.5, hence 16383, and 0.25 gives
    // 8191.75, hence 8191.
    EXPECT_EQ(delivered.samples, (std::vector<std::int16_t>{16383, -16383, 8191, -8191}));
}

TEST_F(CapturePathTest, ConvertsByClampingAndTruncating)
{
    auto context = makeContext(1);
    const std::vector<float> input{1.5f, -1.5f, 0.99999f, -0.00002f, 0.0f};
    const std::vector<AudioBufferView> buffers{view(input, 1)};
    deliverCapturedAudio(context, input.size(), buffers);
    // Clamping to ±1 comes before scaling, so the lowest value is -32767, not -32768. 0.99999
    // scales to about 32766.67 and -0.00002 to about -0.66; both are cut toward zero.
    EXPECT_EQ(delivered.samples, (std::vector<std::int16_t>{32767, -32767, 32766, 0, 0}));
}

TEST_F(CapturePathTest, CutsLongCallbacksToTheBufferCapacity)
{
    auto context = makeContext(2);
    const std::vector<float> input(5000 * 2, 0.1f);
    const std::vector<AudioBufferView> buffers{view(input, 2)};
    deliverCapturedAudio(context, 5000, buffers);
    // The limit counts frames, not samples: 4096 stereo frames are 8192 samples, and the other 904
    // frames are dropped.
    EXPECT_EQ(delivered.frames, 4096u);
    EXPECT_EQ(delivered.samples.size(), 8192u);
}

TEST_F(CapturePathTest, NeverReadsPastABuffersRealSize)
{
    auto context = makeContext(2);
    // The callback claims 4 frames, but the interleaved buffer holds only 3 samples.
    const std::vector<float> interleaved{0.5f, 0.5f, 0.5f};
    const std::vector<AudioBufferView> one{view(interleaved, 2)};
    deliverCapturedAudio(context, 4, one);
    // All 4 claimed frames are still delivered. The third sample is the left half of frame 1, and
    // everything after it is filled with zeros.
    EXPECT_EQ(delivered.samples, (std::vector<std::int16_t>{16383, 16383, 16383, 0, 0, 0, 0, 0}));

    const std::vector<float> left{0.5f}, right{0.5f, 0.5f};
    const std::vector<AudioBufferView> planar{view(left, 1), view(right, 1)};
    deliverCapturedAudio(context, 2, planar);
    // Each planar channel is bounded by its own buffer: left runs out after frame 0, while right
    // still supplies frame 1.
    EXPECT_EQ(delivered.samples, (std::vector<std::int16_t>{16383, 16383, 0, 16383}));
}

TEST_F(CapturePathTest, DeliversNonFiniteSamplesAsSilenceAndLeavesThemOutOfTheLevel)
{
    auto context = makeContext(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> input{nan, inf, -inf, 1.0f};
    const std::vector<AudioBufferView> buffers{view(input, 1)};
    deliverCapturedAudio(context, input.size(), buffers);
    EXPECT_EQ(delivered.samples, (std::vector<std::int16_t>{0, 0, 0, 32767}));
    // Only the one full-scale sample counts: 0 dBFS reads as full level.
    EXPECT_DOUBLE_EQ(telemetry.snapshot().level, 1.0);
}

TEST_F(CapturePathTest, MeasuresLevelOnTheIndicatorScale)
{
    EXPECT_EQ(microphoneLevel(0, 480), 0.0f);
    // −50 dBFS and below read 0; −6 dBFS and above read 1; −28 dBFS is halfway.
    const auto rmsSquares = [](double dbfs, std::size_t n) { return std::pow(10.0, dbfs / 10.0) * double(n); };
    EXPECT_EQ(microphoneLevel(rmsSquares(-60, 100), 100), 0.0f);
    EXPECT_FLOAT_EQ(microphoneLevel(rmsSquares(-6, 100), 100), 1.0f);
    EXPECT_NEAR(microphoneLevel(rmsSquares(-28, 100), 100), 0.5f, 1e-4);

    auto context = makeContext(1);
    std::vector<float> sine(480);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
    const std::vector<AudioBufferView> buffers{view(sine, 1)};
    deliverCapturedAudio(context, sine.size(), buffers);
    // A full-scale sine has an RMS of about -3 dBFS, above the -6 dBFS top of the scale, so it
    // reads 1.
    EXPECT_EQ(telemetry.snapshot(), (MicrophoneActivitySnapshot{true, 1.0}));
}

TEST_F(CapturePathTest, DeliversNothingWhenInactiveOrReplaced)
{
    const std::vector<float> input(16, 0.5f);
    const std::vector<AudioBufferView> buffers{view(input, 1)};

    auto context = makeContext(1);
    telemetry.setActive({&telemetry, context.generation}, false);
    EXPECT_EQ(deliverCapturedAudio(context, 16, buffers), 0);
    EXPECT_EQ(delivered.calls, 0);

    // Active again, so that only the newer generation can stop the second delivery. In both cases
    // the dropped audio returns 0, not an error.
    telemetry.setActive({&telemetry, context.generation}, true);
    (void)telemetry.arm(); // a newer graph owns the telemetry now
    EXPECT_EQ(deliverCapturedAudio(context, 16, buffers), 0);
    EXPECT_EQ(delivered.calls, 0);
}

TEST_F(CapturePathTest, AFailedDeliveryIsReturnedAndSkipsTheLevel)
{
    auto context = makeContext(1);
    delivered.status = -3;
    const std::vector<float> input(16, 0.5f);
    const std::vector<AudioBufferView> buffers{view(input, 1)};
    EXPECT_EQ(deliverCapturedAudio(context, 16, buffers), -3);
    // The context was activated, yet the snapshot shows no capture, because the failed delivery
    // left no level behind.
    EXPECT_FALSE(telemetry.snapshot().isCapturing);
}

} // namespace
} // namespace veltrana
