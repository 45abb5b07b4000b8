/*
 * Covers two sources of playback figures: freeze detection from the times at which frames were
 * shown, and decode timing from a factory that wraps another factory's decoders. The freeze tests
 * pass times in by hand and need no waiting. The factory test sends units through a slow fake
 * decoder and reads the shared statistics before and after, because those totals outlive a single
 * test.
 */
#include "VeltranaPhone/media/TimedVideoDecoderFactory.h"
#include "VeltranaPhone/media/VideoFrameStatistics.h"

#include <gtest/gtest.h>

#include <thread>

namespace veltrana {
namespace {

// Times are in nanoseconds, so this is one millisecond.
constexpr std::uint64_t ms = 1'000'000;

// Shows `count` frames `interval` apart from `start`; returns the time of the last.
std::uint64_t showSteadily(FreezeDetector &detector, std::uint64_t start, int count, std::uint64_t interval)
{
    std::uint64_t at = start;
    for (int i = 0; i < count; ++i, at += interval)
        detector.frameShown(at);
    // The loop has already stepped past the last frame. From 1000 ms, 31 frames 33 ms apart end at
    // 1000 + 30 * 33 = 1990 ms. The count must be at least 1.
    return at - interval;
}

TEST(FreezeDetectorTest, CountsAnIntervalOfThreeMeansOrTheMeanPlus150MsAsAFreeze)
{
    struct Case
    {
        const char *name;
        std::uint64_t frameInterval;
        std::uint64_t gap;
        std::int64_t freezes;
    };
    // The larger of the two limits decides. At a 16 ms mean, three means are only 48 ms, so mean +
    // 150 = 166 ms counts and 165 does not. At 200 ms, three means are 600 ms: 590 is no freeze
    // although it is well over 350.
    const Case cases[] = {
        {"a 3 s stall at 30 fps", 33 * ms, 3000 * ms, 1},
        {"just under mean + 150 ms at 60 fps", 16 * ms, 165 * ms, 0},
        {"mean + 150 ms at 60 fps", 16 * ms, 166 * ms, 1},
        {"three means at 5 fps", 200 * ms, 610 * ms, 1},
        {"under three means at 5 fps", 200 * ms, 590 * ms, 0},
    };
    for (const Case &c : cases) {
        FreezeDetector detector;
        const std::uint64_t last = showSteadily(detector, 1000 * ms, 31, c.frameInterval);
        detector.frameShown(last + c.gap);
        // Normal frames after the gap must add no further freeze.
        showSteadily(detector, last + c.gap + c.frameInterval, 5, c.frameInterval);
        EXPECT_EQ(detector.freezeCount(), c.freezes) << c.name;
        EXPECT_NEAR(detector.totalFreezeSeconds(), c.freezes ? double(c.gap) / 1e9 : 0.0, 1e-9) << c.name;
    }
}

TEST(FreezeDetectorTest, ARestartMeasuresNoIntervalAcrossTheBreakAndKeepsTheTotals)
{
    FreezeDetector detector;
    std::uint64_t last = showSteadily(detector, 1000 * ms, 30, 33 * ms);
    detector.frameShown(last + 1000 * ms);
    ASSERT_EQ(detector.freezeCount(), 1);

    detector.restart();
    // The next stream starts ten seconds later: no freeze, and its first frames build a new mean.
    last = showSteadily(detector, last + 11000 * ms, 10, 16 * ms);
    EXPECT_EQ(detector.freezeCount(), 1);
    EXPECT_NEAR(detector.totalFreezeSeconds(), 1.0, 1e-9);
    // The very first interval has no mean to compare with.
    FreezeDetector fresh;
    fresh.frameShown(1 * ms);
    fresh.frameShown(5000 * ms);
    EXPECT_EQ(fresh.freezeCount(), 0);
}

// Calls back before decode() returns and takes at least 2 ms per unit, which gives the measured
// time a known lower bound.
class EchoDecoder : public rtc::VideoDecoder
{
public:
    void setFrameCallback(FrameCallback callback) override { m_callback = std::move(callback); }
    rtc::DecodeResult decode(const rtc::EncodedVideoFrame &frame) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rtc::VideoFrame out;
        out.rtpTimestamp = frame.rtpTimestamp;
        if (m_callback)
            m_callback(out);
        return rtc::DecodeResult::ok;
    }

private:
    FrameCallback m_callback;
};

class EchoFactory : public rtc::VideoDecoderFactory
{
public:
    std::unique_ptr<rtc::VideoDecoder> createDecoder(const rtc::VideoCodecInfo &codec) override
    {
        // H264 is declined although supportedCodecs() lists it, so the wrapper has to pass a null
        // decoder on.
        return codec.name == "H264" ? nullptr : std::make_unique<EchoDecoder>();
    }
    std::vector<rtc::VideoCodecInfo> supportedCodecs() const override { return {{"H264", {}}, {"VP9", {}}}; }
};

TEST(TimedVideoDecoderFactoryTest, TimesEachPictureFromItsUnitAndNamesTheDecoder)
{
    TimedVideoDecoderFactory factory(std::make_shared<EchoFactory>());
    EXPECT_EQ(factory.supportedCodecs().size(), 2u);

    EXPECT_EQ(factory.createDecoder({"H264", {}}), nullptr);
    // The implementation name is recorded even though no decoder came back.
    EXPECT_EQ(VideoFrameStatistics::snapshot().decoderImplementation, QStringLiteral("avdec_h264"));

    const VideoFrameStatistics::Values before = VideoFrameStatistics::snapshot();
    std::unique_ptr<rtc::VideoDecoder> decoder = factory.createDecoder({"VP9", {}});
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(VideoFrameStatistics::snapshot().decoderImplementation, QStringLiteral("VP9"));
    int delivered = 0;
    decoder->setFrameCallback([&delivered](rtc::VideoFrame) { ++delivered; });
    for (std::uint32_t timestamp : {3000u, 6000u, 9000u}) {
        rtc::EncodedVideoFrame unit;
        unit.rtpTimestamp = timestamp;
        EXPECT_EQ(decoder->decode(unit), rtc::DecodeResult::ok);
    }
    EXPECT_EQ(delivered, 3);
    const VideoFrameStatistics::Values after = VideoFrameStatistics::snapshot();
    EXPECT_EQ(after.framesDecoded - before.framesDecoded, 3);
    // Mean over the three units. The sleep guarantees the 2 ms floor; the upper bound is loose to
    // allow for a busy machine.
    const double perFrame = (after.totalDecodeTimeSeconds - before.totalDecodeTimeSeconds) / 3;
    EXPECT_GE(perFrame, 0.002);
    EXPECT_LT(perFrame, 0.5);
}

} // namespace
} // namespace veltrana
