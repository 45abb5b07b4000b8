/*
 * Checks how the microphone indicator turns captured sound levels into what the overlay shows. The
 * first test covers the pure rules for storing and clamping a level. The fixture then chains a
 * hand-driven clock, the real telemetry and the model: a writer armed on the telemetry pushes
 * levels, and the model picks them up when it samples. Nothing is sampled until the model is
 * requested, so each fixture test arms a writer first and then calls setRequested.
 */
#include "EnglishTexts.h"

#include "VeltranaPhone/ui/stream/overlay/MicrophoneActivityModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace veltrana {
namespace {

TEST(MicrophoneHysteresis, StoresOnlyChangesWorthARedraw)
{
    // A rise of 0.02 is stored and one of 0.01 is not; a fall of 0.015 is stored and one of 0.014
    // is not. Reaching exactly zero counts however small the step, and so does a change of the
    // active flag at an unchanged level.
    const struct { MicrophoneActivitySnapshot stored; MicrophoneActivitySnapshot next; bool store; } cases[] = {
        {{true, 0.50}, {true, 0.51}, false},
        {{true, 0.50}, {true, 0.52}, true},
        {{true, 0.50}, {true, 0.486}, false},
        {{true, 0.50}, {true, 0.485}, true},
        {{true, 0.001}, {true, 0.0}, true},
        {{true, 0.0}, {true, 0.0}, false},
        {{true, 0.3}, {false, 0.3}, true},
        {{false, 0.0}, {true, 0.0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.level << " -> " << c.next.level);
        EXPECT_EQ(microphoneactivity::shouldStore(c.stored, c.next), c.store);
    }
    EXPECT_EQ(microphoneactivity::clampedLevel(-0.2), 0);
    // NaN compares false with both bounds, so an ordinary clamp would let it through; it has to be
    // turned into 0 explicitly.
    EXPECT_EQ(microphoneactivity::clampedLevel(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(microphoneactivity::clampedLevel(1.7), 1);
    EXPECT_EQ(microphoneactivity::clampedLevel(0.4), 0.4);
}

// The real telemetry on a test clock: capture goes quiet 350 ms after the last sound.
class MicrophoneIndicator : public ::testing::Test
{
protected:
    // Nanoseconds, starting at one second. The lambdas below read the members live, so the clock
    // is declared before the telemetry and the telemetry before the model that reads it.
    std::uint64_t m_uptime = 1'000'000'000;
    MicrophoneTelemetry m_telemetry{[this] { return m_uptime; }};
    MicrophoneActivityModel m_model{[this] { return m_telemetry.snapshot(); }};

    void advance(std::uint64_t ms) { m_uptime += ms * 1'000'000; }
};

TEST_F(MicrophoneIndicator, FollowsTheTelemetryWhileRequested)
{
    const auto writer = m_telemetry.arm();
    m_telemetry.setActive(writer, true);
    m_telemetry.updateLevel(writer.generation, 0.5f);

    EXPECT_FALSE(m_model.active());
    EXPECT_FALSE(m_model.isSampling());
    EXPECT_EQ(m_model.accessibleValue(), QStringLiteral("Off")); // not requested, whatever it hears

    m_model.setRequested(true);
    EXPECT_TRUE(m_model.isSampling());
    EXPECT_TRUE(m_model.active());
    EXPECT_NEAR(m_model.level(), 0.5, 0.001);
    EXPECT_EQ(m_model.accessibleName(), QStringLiteral("Microphone"));
    EXPECT_EQ(m_model.accessibleValue(), QStringLiteral("On"));

    QSignalSpy changes(&m_model, &MicrophoneActivityModel::activityChanged);
    m_telemetry.updateLevel(writer.generation, 0.51f);
    m_model.sample();
    EXPECT_EQ(changes.count(), 0);
    // Compared with the stored 0.50, since 0.51 was not stored: a step of 0.03 passes the 0.02
    // limit.
    m_telemetry.updateLevel(writer.generation, 0.53f);
    m_model.sample();
    EXPECT_EQ(changes.count(), 1);

    // Silent for more than 350 ms reads as not capturing.
    advance(351);
    m_model.sample();
    EXPECT_FALSE(m_model.active());
    EXPECT_EQ(m_model.level(), 0);
    EXPECT_EQ(m_model.accessibleValue(), QStringLiteral("Off"));
}

TEST_F(MicrophoneIndicator, TurningTheRequestOffResetsAtOnce)
{
    const auto writer = m_telemetry.arm();
    m_telemetry.setActive(writer, true);
    m_telemetry.updateLevel(writer.generation, 0.8f);
    m_model.setRequested(true);
    ASSERT_TRUE(m_model.active());

    m_model.setRequested(false);
    EXPECT_FALSE(m_model.isSampling());
    EXPECT_EQ(m_model.activity(), MicrophoneActivitySnapshot{});
    // A late timer tick changes nothing.
    m_model.sample();
    EXPECT_EQ(m_model.activity(), MicrophoneActivitySnapshot{});
}

TEST_F(MicrophoneIndicator, PollsEveryFiftyMilliseconds)
{
    const auto writer = m_telemetry.arm();
    m_telemetry.setActive(writer, true);
    m_telemetry.updateLevel(writer.generation, 0.2f);
    // Attached before the request, so the first change counted is the sample that setRequested
    // takes itself.
    QSignalSpy changes(&m_model, &MicrophoneActivityModel::activityChanged);
    m_model.setRequested(true);
    ASSERT_EQ(changes.count(), 1);
    // No sample() call follows, so only the model's own polling can pick up the 0.9.
    m_telemetry.updateLevel(writer.generation, 0.9f);
    // Bounded: the timer must fire well within a second.
    EXPECT_TRUE(changes.wait(1000));
    EXPECT_NEAR(m_model.level(), 0.9, 0.001);
}

} // namespace
} // namespace veltrana
