#include "VeltranaPhone/media/AdaptiveFramePacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrana {
namespace {

using Decision = AdaptiveFramePacer::Decision;
constexpr std::uint32_t step60 = 1500; // 1/60 s at 90 kHz

struct PacerFixture
{
    explicit PacerFixture(int frameRate) : pacer(frameRate) {}

    // The frame arrives, then is drained at `now`.
    Decision arriveAndDrain(std::uint32_t ts, double arrival, double now, double width = 1920)
    {
        pacer.observeArrival(ts, arrival);
        return pacer.presentationDecision({ts, width, 1080, arrival}, now, size, deadline);
    }

    AdaptiveFramePacer pacer;
    std::optional<PacingSize> size;
    std::optional<double> deadline;
};

TEST(AdaptiveFramePacer, SteadyStreamIsPresentedOnArrival)
{
    PacerFixture f(60);
    for (int i = 0; i < 120; ++i) {
        const double t = 10.0 + i / 60.0;
        Decision decision = f.arriveAndDrain(std::uint32_t(i) * step60, t, t);
        // Rounding leaves a jitter of a few ulps: any hold is far below a microsecond.
        if (decision.kind == Decision::Kind::wait)
            decision = f.pacer.presentationDecision({std::uint32_t(i) * step60, 1920, 1080, t}, decision.time,
                                                    f.size, f.deadline);
        ASSERT_EQ(decision.kind, Decision::Kind::present) << i;
        EXPECT_NEAR(decision.time, t, 1e-6);
    }
    EXPECT_LT(f.pacer.jitter(), 1e-6);
}

TEST(AdaptiveFramePacer, ContinuityLimitsOfArrival)
{
    struct Case
    {
        const char *name;
        std::uint32_t step;
        double gap;
        bool resets;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"largest step keeps", 22500, 0.1, false},
        {"one tick more resets", 22501, 0.1, true},
        {"repeat resets", 0, 0.1, true},
        {"backwards wraps and resets", std::uint32_t(-1500), 0.1, true},
        {"largest gap keeps", 1500, 0.25, false},
        {"longer gap resets", 1500, 0.2501, true},
        {"negative gap resets", 1500, -0.001, true},
        {"unknown gap resets", 1500, nan, true},
    };
    for (const Case &c : cases) {
        AdaptiveFramePacer pacer(60);
        EXPECT_FALSE(pacer.observeArrival(1000, 5.0));
        EXPECT_EQ(pacer.observeArrival(1000 + c.step, 5.0 + c.gap), c.resets) << c.name;
        EXPECT_EQ(pacer.previousArrival()->timestamp, 1000 + c.step) << c.name;
        if (c.resets) {
            EXPECT_EQ(pacer.jitter(), 0) << c.name;
        }
    }
}

TEST(AdaptiveFramePacer, JitterSampleIsCappedAtOneFrameInterval)
{
    AdaptiveFramePacer pacer(30);
    pacer.observeArrival(0, 1.0);
    pacer.observeArrival(3000, 1.2); // 0.2 s gap for a 1/30 s step: a 0.167 s sample
    EXPECT_NEAR(pacer.jitter(), (1.0 / 30) * 0.125, 1e-12);
}

TEST(AdaptiveFramePacer, EarlyFrameWaitsNoLongerThanTheCap)
{
    PacerFixture f(60);
    EXPECT_EQ(f.arriveAndDrain(0, 1.000, 1.000).kind, Decision::Kind::present);
    // Late by 13 ms: overdue, so it goes at once.
    EXPECT_EQ(f.arriveAndDrain(step60, 1.030, 1.030), (Decision{Decision::Kind::present, 1.030}));
    // Early: held until arrival + 2 × jitter, well before its timestamp's due time.
    const Decision held = f.arriveAndDrain(2 * step60, 1.035, 1.035);
    ASSERT_EQ(held.kind, Decision::Kind::wait);
    const double target = 1.035 + 2 * f.pacer.jitter();
    EXPECT_NEAR(held.time, target, 1e-12);
    EXPECT_LE(held.time - 1.035, 1.0 / 60);
    EXPECT_EQ(f.deadline, held.time);

    // A newer frame that replaced the waiting one is shown when the deadline comes, recorded at
    // the deadline even though the drain ran late.
    const Decision shown = f.pacer.presentationDecision({3 * step60, 1920, 1080, 1.038}, target + 0.004,
                                                        f.size, f.deadline);
    EXPECT_EQ(shown, (Decision{Decision::Kind::present, target}));
    EXPECT_EQ(f.pacer.previousPresentation()->time, target);
    EXPECT_FALSE(f.deadline);
}

TEST(AdaptiveFramePacer, PresentsAtOnceWhenPacingHasNothingToGoBy)
{
    PacerFixture f(60);
    f.arriveAndDrain(0, 1.000, 1.000);
    f.arriveAndDrain(step60, 1.030, 1.030);
    // The same timestamp as the frame on screen: no spacing to keep.
    EXPECT_EQ(f.pacer.presentationDecision({step60, 1920, 1080, 1.031}, 1.031, f.size, f.deadline).kind,
              Decision::Kind::present);

    // A size change between drains drops the pending deadline and starts the timing again.
    const Decision held = f.arriveAndDrain(3 * step60, 1.040, 1.040);
    ASSERT_EQ(held.kind, Decision::Kind::wait);
    const Decision resized = f.pacer.presentationDecision({3 * step60, 1280, 720, 1.040}, 1.041, f.size, f.deadline);
    EXPECT_EQ(resized, (Decision{Decision::Kind::present, 1.041}));
    EXPECT_EQ(f.size, (PacingSize{1280, 720}));
    EXPECT_EQ(f.pacer.jitter(), 0);
}

} // namespace
} // namespace veltrana
