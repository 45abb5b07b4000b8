#include "ControllerModelFixture.h"

#include <cmath>
#include <numbers>

using namespace veltrana;
using test::ControllerModelTest;
using test::RecordingSink;

namespace {

const QSizeF phone{852, 393};
const QPointF empty{426, 250}; // beside every control of the default phone layout

using Calls = std::vector<RecordingSink::Call>;

GamepadState withButtons(std::uint16_t bits)
{
    GamepadState state;
    state.buttons = GamepadButtons(bits);
    return state;
}

// A phone held in landscape, tilted back: the frame learns up = +x, towards the player = +z.
MotionReading sample(double time, double rotationAboutX)
{
    MotionReading reading;
    reading.timestamp = time;
    reading.rotationRate[0] = rotationAboutX;
    reading.gravity[0] = -0.9;
    reading.gravity[2] = -0.4;
    return reading;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180; }

} // namespace

class ControllerOutput : public ControllerModelTest
{
protected:
    void SetUp() override
    {
        start();
        model->updateCanvasSize(phone);
    }

    void useGyro(GyroOutputMode mode, GyroActivation activation = GyroActivation::always)
    {
        ControllerLayout layout = model->layout();
        layout.setGyro({mode, activation, 1.0, false, false});
        store().save(layout);
        preferences.setText(controllerkeys::lastProfile, layout.name);
        start();
        model->updateCanvasSize(phone);
    }
};

TEST_F(ControllerOutput, AButtonTapSendsDownThenUpWithOneHapticTap)
{
    const QPointF a = centreOf(ControlKind::button(ButtonID::a));
    model->touchBegan(7, a);
    EXPECT_EQ(sink.calls, (Calls{withButtons(0x1000)}));
    EXPECT_EQ(haptics.taps, 1);
    model->touchMoved(7, a + QPointF(1, 1)); // same state: nothing sent, no tap
    EXPECT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(haptics.taps, 1);
    model->touchEnded(7);
    EXPECT_EQ(sink.calls, (Calls{withButtons(0x1000), GamepadState{}}));
    EXPECT_EQ(haptics.taps, 1);

    // Sliding onto another button taps again; a second finger on a held control does not.
    model->touchBegan(1, a);
    model->touchMoved(1, centreOf(ControlKind::button(ButtonID::b)));
    EXPECT_EQ(haptics.taps, 3);
    model->touchBegan(2, centreOf(ControlKind::button(ButtonID::b)));
    EXPECT_EQ(haptics.taps, 3);
    EXPECT_EQ(sink.states().back(), withButtons(0x2000));
}

TEST_F(ControllerOutput, TouchesBesideTheControlsDriveTheMouseWithRemaindersKept)
{
    model->touchBegan(1, empty);
    // Slides over a control stay the trackpad's.
    model->touchMoved(1, centreOf(ControlKind::button(ButtonID::guide)));
    EXPECT_TRUE(sink.states().empty());
    model->touchEnded(1);
    sink.calls.clear();

    // 0.16 points × 2.5 = 0.4 units: nothing, nothing, then 1 with 0.2 kept.
    QPointF p = empty;
    model->touchBegan(2, p);
    for (int i = 0; i < 3; ++i)
        model->touchMoved(2, p += QPointF(0.16, 0));
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Move{1, 0}}));
    // 1.2 points: 3 units + 0.2 = 3.2 → 3, keeps 0.2; −0.24 points: −0.6 + 0.2 → nothing, keeps −0.4.
    model->touchMoved(2, p += QPointF(1.2, 0));
    model->touchMoved(2, p += QPointF(-0.24, 0));
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Move{1, 0}, RecordingSink::Move{3, 0}}));
    model->touchMoved(2, p += QPointF(-0.28, 0)); // −0.7 − 0.4 = −1.1 → −1
    EXPECT_EQ(sink.calls.back(), (RecordingSink::Call{RecordingSink::Move{-1, 0}}));
    clock += 1; // long enough not to be a tap
    model->touchEnded(2);
    sink.calls.clear();

    // Two fingers, each move counting half: 1.35 points down → 2.7 wheel units, 2 sent and 0.7
    // kept; 0.35 points → 0.7 + 0.7 = 1.4, 1 sent; 0.1 points → 0.4 + 0.2, nothing.
    model->touchBegan(3, {400, 250});
    model->touchBegan(4, {450, 250});
    model->touchMoved(3, {400, 251.35});
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Wheel{2}}));
    model->touchMoved(4, {450, 250.35});
    model->touchMoved(4, {450, 250.45});
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Wheel{2}, RecordingSink::Wheel{1}}));
}

TEST_F(ControllerOutput, TapsClickAndReleaseAllEndsADrag)
{
    model->touchBegan(1, empty);
    clock += 0.1;
    model->touchEnded(1);
    const Calls click{RecordingSink::Button{MouseButton::left, true}, RecordingSink::Button{MouseButton::left, false}};
    EXPECT_EQ(sink.calls, click);
    EXPECT_EQ(haptics.taps, 0);

    clock += 0.2;
    model->touchBegan(2, empty); // within the drag window
    EXPECT_EQ(sink.calls.back(), (RecordingSink::Call{RecordingSink::Button{MouseButton::left, true}}));
    model->releaseAllTouches();
    EXPECT_EQ(sink.calls.back(), (RecordingSink::Call{RecordingSink::Button{MouseButton::left, false}}));
    EXPECT_TRUE(sink.states().empty());
    model->touchEnded(2); // forgotten: reaches the touch processor, which does not know it
    EXPECT_TRUE(sink.states().empty());
}

TEST_F(ControllerOutput, WithTheTrackpadOffTouchesBesideTheControlsDoNothing)
{
    model->setTrackpadEnabled(false);
    model->touchBegan(1, empty);
    model->touchMoved(1, empty + QPointF(40, 0));
    clock += 0.05;
    model->touchEnded(1);
    EXPECT_TRUE(sink.calls.empty());

    // A trackpad touch that began before the switch stays the trackpad's.
    model->setTrackpadEnabled(true);
    model->touchBegan(2, empty);
    model->setTrackpadEnabled(false);
    model->touchMoved(2, empty + QPointF(4, 0));
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Move{10, 0}}));
}

TEST_F(ControllerOutput, ReleaseAllSendsTheReleasedStateWithoutATap)
{
    model->touchBegan(1, centreOf(ControlKind::trigger(Side::left)));
    model->touchBegan(2, centreOf(ControlKind::button(ButtonID::y)));
    ASSERT_EQ(haptics.taps, 2);
    model->releaseAllTouches();
    EXPECT_EQ(sink.states().back(), GamepadState{});
    EXPECT_EQ(haptics.taps, 2);
    const auto sent = sink.calls.size();
    model->releaseAllTouches(); // already released: nothing new
    EXPECT_EQ(sink.calls.size(), sent);
}

TEST_F(ControllerOutput, ASinkAttachedLaterGetsTheNextChangeAndAGoneSinkIsNotCalled)
{
    model->setSink(nullptr);
    model->touchBegan(1, centreOf(ControlKind::button(ButtonID::x)));
    EXPECT_EQ(model->lastSentState(), withButtons(0x4000));
    model->setSink(&sink);
    model->touchMoved(1, centreOf(ControlKind::button(ButtonID::x)) + QPointF(1, 0));
    EXPECT_TRUE(sink.calls.empty()); // unchanged since the last state handed out
    model->touchEnded(1);
    EXPECT_EQ(sink.calls, (Calls{GamepadState{}}));

    {
        RecordingSink shortLived;
        model->setSink(&shortLived);
    }
    model->touchBegan(2, centreOf(ControlKind::button(ButtonID::x))); // must not reach a dead sink
    EXPECT_EQ(model->lastSentState(), withButtons(0x4000));
}

TEST_F(ControllerOutput, GyroRunsOnceAndOnlyOnDevicesWithMotion)
{
    model->setGyroRunning(false); // not running: no publication
    EXPECT_TRUE(sink.calls.empty());
    model->setGyroRunning(true);
    model->setGyroRunning(true);
    EXPECT_EQ(motion.startCount(), 1);
    EXPECT_TRUE(model->isGyroRunning());
    EXPECT_EQ(motion.interval(), std::chrono::microseconds(8333));
    model->setGyroRunning(false);
    EXPECT_FALSE(motion.isActive());

    motion.available = false;
    model->setGyroRunning(true);
    EXPECT_EQ(motion.startCount(), 1);
    EXPECT_FALSE(model->isGyroRunning());
}

TEST_F(ControllerOutput, GyroMouseMovesByTheTimeBetweenSamplesWithRemainders)
{
    useGyro(GyroOutputMode::mouse);
    model->setGyroRunning(true);
    // −ω about x with this frame is a positive yaw of 61.25°/s (fast enough to pass unsmoothed).
    const double omega = -radians(61.25);
    motion.deliver(sample(10.0, omega)); // first sample: dt = 0, no move
    EXPECT_TRUE(sink.calls.empty());
    motion.deliver(sample(11.0, omega)); // a pause counts as 0.05 s: 8 × 61.25 × 0.05 = 24.5
    EXPECT_EQ(sink.calls, (Calls{RecordingSink::Move{24, 0}}));
    motion.deliver(sample(11.0 + 1.0 / 120, omega)); // 4.083 + 0.5 kept
    EXPECT_EQ(sink.calls.back(), (RecordingSink::Call{RecordingSink::Move{4, 0}}));
    motion.deliver(std::nullopt); // an error report is ignored
    EXPECT_EQ(sink.calls.size(), 2u);
    EXPECT_TRUE(sink.states().empty()); // the pad state never changed
}

TEST_F(ControllerOutput, GyroRightStickAddsToTheTouchStickAndSaturates)
{
    useGyro(GyroOutputMode::rightStick);
    model->setGyroRunning(true);
    // Yaw 28.65°/s (0.5 rad/s) deflects x by round((0.12 + 0.88 × 28.648 / 180) × 32767) = 8521.
    motion.deliver(sample(1.0, -0.5));
    ASSERT_EQ(sink.states().size(), 1u);
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{8521, 0}));

    const QPointF stick = centreOf(ControlKind::stick(Side::right));
    model->touchBegan(1, stick);
    model->touchMoved(1, stick + QPointF(60, 0)); // full right: 32767 + 8521 saturates
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{32767, 0}));
    model->touchMoved(1, stick - QPointF(60, 0)); // full left: −32767 + 8521
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{-24246, 0}));

    // Stopping the gyro takes its share away at once.
    model->setGyroRunning(false);
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{-32767, 0}));
    EXPECT_EQ(model->gyroStick(), StickValue{});
}

TEST_F(ControllerOutput, GyroWhileAimingActsOnlyWhileTheLeftTriggerIsHeld)
{
    useGyro(GyroOutputMode::rightStick, GyroActivation::whileAiming);
    model->setGyroRunning(true);
    motion.deliver(sample(1.0, -0.5));
    EXPECT_TRUE(sink.calls.empty());

    model->touchBegan(1, centreOf(ControlKind::trigger(Side::left)));
    motion.deliver(sample(1.01, -0.5));
    GamepadState aiming;
    aiming.leftTrigger = 255;
    aiming.rightStick = {8521, 0};
    EXPECT_EQ(sink.states().back(), aiming);

    model->touchEnded(1); // the trigger goes; the gyro share until the next sample
    motion.deliver(sample(1.02, -0.5));
    EXPECT_EQ(sink.states().back(), GamepadState{});
    EXPECT_EQ(model->gyroStick(), StickValue{});

    // Held again, slow rates are smoothed from scratch: 1°/s gives 1/8 of it, below the stick's
    // threshold, so nothing moves.
    model->touchBegan(2, centreOf(ControlKind::trigger(Side::left)));
    const auto before = sink.states().size();
    motion.deliver(sample(1.03, -radians(1)));
    EXPECT_EQ(sink.states().size(), before);
    EXPECT_EQ(sink.states().back().rightStick, StickValue{});
}

TEST_F(ControllerOutput, GyroWhileTouchingTheRightStickFollowsThatStick)
{
    useGyro(GyroOutputMode::rightStick, GyroActivation::whileTouchingRightStick);
    model->setGyroRunning(true);
    model->touchBegan(1, centreOf(ControlKind::stick(Side::left)));
    motion.deliver(sample(1.0, -0.5));
    EXPECT_EQ(model->gyroStick(), StickValue{});
    model->touchBegan(2, centreOf(ControlKind::stick(Side::right)));
    motion.deliver(sample(1.01, -0.5));
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{8521, 0}));
    model->touchEnded(2);
    motion.deliver(sample(1.02, -0.5));
    EXPECT_EQ(model->gyroStick(), StickValue{});

    // Broken sensor values are dropped, not carried into the frame or the smoother.
    MotionReading broken = sample(1.03, std::nan(""));
    model->touchBegan(3, centreOf(ControlKind::stick(Side::right)));
    motion.deliver(broken);
    motion.deliver(sample(1.04, -0.5));
    EXPECT_EQ(sink.states().back().rightStick, (StickValue{8521, 0}));
}
