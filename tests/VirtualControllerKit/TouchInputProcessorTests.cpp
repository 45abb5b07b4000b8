/*
 * Checks the stick and d-pad arithmetic by itself first, then a processor that turns fingers on a
 * layout into one gamepad state. Each processor test works on a Pad with its own layout and
 * processor, so contacts and order numbers do not carry over between tests. Fingers go in by int
 * key through down, move and up, and the tests read buttons, triggers and sticks in between.
 * Canvas y grows downwards while stick y grows upwards, so an upward drag has a negative offset
 * and a positive stick value.
 */
#include "VeltranaPhone/VirtualControllerKit/StickMath.h"
#include "VeltranaPhone/VirtualControllerKit/TouchInputProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace veltrana;

namespace {

// A roomy canvas with one control of each sort, far enough apart that slop never overlaps.
//   A (56) at (100, 100), B at (200, 100), left trigger at (300, 100), right trigger at (400, 100),
//   left stick (136) at (150, 400), right stick at (450, 400), d-pad (136) at (750, 400).
const QSizeF canvas{1000, 600};

// Centres are held as fractions of the canvas, so points are divided by its size: (100, 100)
// becomes (0.1, 0.1667). Each call makes a new id, so tests must look ids up in the Pad and cannot
// compare them across Pads.
ControlElement at(ControlKind kind, double x, double y)
{
    return {QUuid::createUuid(), kind, QPointF(x / canvas.width(), y / canvas.height()), 1.0};
}

// The processor is handed `layout` anew with each call, so a test may change it between touches,
// as the floating-stick and deletion tests do.
struct Pad
{
    ControllerLayout layout;
    TouchInputProcessor<int> input;

    Pad()
    {
        layout.name = QStringLiteral("Test");
        // The order matters: tests find ids by position, with 0 for A, 1 for B, 4 for the left
        // stick and 5 for the right one.
        layout.elements = {
            at(ControlKind::button(ButtonID::a), 100, 100),
            at(ControlKind::button(ButtonID::b), 200, 100),
            at(ControlKind::trigger(Side::left), 300, 100),
            at(ControlKind::trigger(Side::right), 400, 100),
            at(ControlKind::stick(Side::left), 150, 400),
            at(ControlKind::stick(Side::right), 450, 400),
            at(ControlKind::dpad(), 750, 400),
        };
    }

    // There is no bounds check, so `i` must be below the current element count, which shrinks when
    // a test removes a control.
    [[nodiscard]] QUuid id(std::size_t i) const { return layout.elements[i].id; }

    // True when the finger landed on a control or within its slop and is now followed; false
    // leaves no contact behind.
    bool down(int key, double x, double y) { return input.touchBegan(key, layout, {x, y}, canvas); }
    void move(int key, double x, double y) { input.touchMoved(key, layout, {x, y}, canvas); }
    void up(int key) { input.touchEnded(key, layout, canvas); }
    [[nodiscard]] std::uint16_t buttons() const { return input.state().buttons.rawValue(); }
};

} // namespace

TEST(StickMath, ScalesRoundsAndTurnsTheYAxisOver)
{
    struct Case
    {
        double x, y;
        std::int16_t sx, sy;
    };
    // Input is held to -1..1 and scaled by 32767 rather than 32768, so both ends are the same size
    // and turning y over cannot overflow: -5 counts as -1 and gives -32767 for x but 32767 for y.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 1, 32767, -32767},
        {-1, -1, -32767, 32767},
        {-5, -5, -32767, 32767},
        {5, 5, 32767, -32767},
        {0.5, -0.5, 16384, 16384}, // 16383.5 rounds away from zero
        {-0.5, 0.5, -16384, -16384},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stickmath::stickValue(c.x, c.y), (StickValue{c.sx, c.sy})) << c.x << "," << c.y;
    }
    // Holding to the range alone would turn infinity into full deflection; input that is not
    // finite must leave the stick at rest instead.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(stickmath::stickValue(nan, std::numeric_limits<double>::infinity()), StickValue{});
}

TEST(StickMath, DeadZoneRisesLinearlyFromItsEdge)
{
    // A travel of 0 has to give the centre, as dividing by it would not yield a finite value.
    EXPECT_EQ(stickmath::applyDeadZone({10, 0}, 0, 0.1), QPointF());
    // With no offset there is no direction to scale, even when the dead zone is 0.
    EXPECT_EQ(stickmath::applyDeadZone({0, 0}, 50, 0), QPointF());
    EXPECT_EQ(stickmath::applyDeadZone({5, 0}, 50, 0.1), QPointF()); // exactly on the edge
    // 27.5 of 50 is 0.55, and (0.55 - 0.1) / (1 - 0.1) = 0.5. Only the length is rescaled; the
    // direction, and so the sign of y, stays.
    const QPointF half = stickmath::applyDeadZone({0, -27.5}, 50, 0.1);
    EXPECT_NEAR(half.x(), 0, 1e-12);
    EXPECT_NEAR(half.y(), -0.5, 1e-12);
    // The offset is 500 long, so its length is held at 1 and only the direction is left: 300 / 500
    // and 400 / 500.
    const QPointF beyond = stickmath::applyDeadZone({300, 400}, 50, 0.1);
    EXPECT_NEAR(beyond.x(), 0.6, 1e-12);
    EXPECT_NEAR(beyond.y(), 0.8, 1e-12);
    const QPointF plain = stickmath::applyDeadZone({20, 0}, 50, 0);
    EXPECT_NEAR(plain.x(), 0.4, 1e-12);
}

TEST(StickMath, DpadSectorsAndBoundaries)
{
    using B = GamepadButtons;
    // Angles run counter-clockwise from the right, so the sine is negated for a y axis that grows
    // downwards. A radius of 30 is beyond the dead zone of 68 × 0.25 = 17, so the angle alone
    // decides.
    const auto atAngle = [](double degrees) {
        const double r = degrees * std::numbers::pi / 180;
        return stickmath::dpadButtons({30 * std::cos(r), -30 * std::sin(r)}, 68, 0.25).rawValue();
    };
    struct Case
    {
        double degrees;
        std::uint16_t buttons;
    };
    // Eight sectors of 45 degrees are centred on the multiples of 45, which puts the first
    // boundary at 22.5: 22.4 is still right alone, 22.6 is up and right. -170 is 10 degrees from
    // 180, so the left sector must reach across the jump from 180 to -180.
    const Case cases[] = {
        {0, B::dpadRight},
        {22.4, B::dpadRight},
        {22.6, B::dpadUp | B::dpadRight},
        {45, B::dpadUp | B::dpadRight},
        {90, B::dpadUp},
        {135, B::dpadUp | B::dpadLeft},
        {180, B::dpadLeft},
        {-90, B::dpadDown},
        {-45, B::dpadDown | B::dpadRight},
        {-135, B::dpadDown | B::dpadLeft},
        {-170, B::dpadLeft},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atAngle(c.degrees), c.buttons) << c.degrees;
    // Exact sector boundaries go to the larger sector number.
    EXPECT_EQ(stickmath::dpadButtons({std::cos(std::numbers::pi / 8) * 30, -std::sin(std::numbers::pi / 8) * 30}, 68, 0).rawValue(),
              B::dpadUp | B::dpadRight);
    EXPECT_EQ(stickmath::dpadButtons({-30, 0}, 68, 0).rawValue(), B::dpadLeft);
    EXPECT_EQ(stickmath::dpadButtons({17, 0}, 68, 0.25).rawValue(), 0); // not beyond 17
}

TEST(TouchToGamepad, ButtonsAddUpSlideAndRelease)
{
    Pad pad;
    EXPECT_FALSE(pad.down(1, 600, 250)); // beyond every control's slop
    // A touch that hits nothing uses up no order number, so the next landing still gets 0.
    EXPECT_EQ(pad.input.nextOrder(), 0);
    EXPECT_EQ(pad.input.contactCount(), 0u);
    EXPECT_EQ(pad.input.state(), GamepadState{});

    ASSERT_TRUE(pad.down(1, 100, 100));
    ASSERT_TRUE(pad.down(2, 200, 100));
    // A is 0x1000 and B is 0x2000; the bits of all held fingers are joined.
    EXPECT_EQ(pad.buttons(), 0x3000);
    EXPECT_EQ(pad.input.activeElements(), (QSet<QUuid>{pad.id(0), pad.id(1)}));
    pad.up(1);
    EXPECT_EQ(pad.buttons(), 0x2000);
    pad.up(2);
    EXPECT_EQ(pad.input.state(), GamepadState{});

    // Slide from A onto B: A releases, B presses; on past B onto the trigger keeps B.
    ASSERT_TRUE(pad.down(3, 100, 100));
    pad.move(3, 200, 100);
    EXPECT_EQ(pad.buttons(), 0x2000);
    EXPECT_EQ(pad.input.activeElements(), QSet<QUuid>{pad.id(1)});
    pad.move(3, 300, 100);
    EXPECT_EQ(pad.buttons(), 0x2000);
    EXPECT_EQ(pad.input.state().leftTrigger, 0);
    // Over bare canvas the finger still holds the last button it took up, until it lifts.
    pad.move(3, 600, 250);
    EXPECT_EQ(pad.buttons(), 0x2000);
    pad.up(3);

    // A finger on a trigger never takes up a button it slides over.
    ASSERT_TRUE(pad.down(4, 300, 100));
    pad.move(4, 100, 100);
    EXPECT_EQ(pad.buttons(), 0);
    // A trigger contact belongs to its trigger until the finger lifts, however far away it has
    // moved.
    EXPECT_EQ(pad.input.state().leftTrigger, 255);
    pad.up(4);
    pad.up(99); // unknown keys are ignored
    EXPECT_EQ(pad.input.state(), GamepadState{});
}

TEST(TouchToGamepad, TriggersAreDigital)
{
    Pad pad;
    pad.down(1, 300, 100);
    pad.down(2, 400, 100);
    EXPECT_EQ(pad.input.state().leftTrigger, 255);
    EXPECT_EQ(pad.input.state().rightTrigger, 255);
    pad.up(1);
    EXPECT_EQ(pad.input.state().leftTrigger, 0);
    EXPECT_EQ(pad.input.state().rightTrigger, 255);
}

TEST(TouchToGamepad, StickDeflectionDeadZoneAndEdges)
{
    // Travel 54.4 points, dead zone 6.528 points, for a 136-point stick.
    struct Case
    {
        const char *what;
        QPointF offset;
        StickValue value;
    };
    // Offsets are from the stick's centre, where the finger lands. For the quarter case, (0.34 -
    // 0.12) / (1 - 0.12) = 0.25, and 0.25 × 32767 = 8191.75 rounds to 8192.
    const Case cases[] = {
        {"beyond full travel", {0, -60}, {0, 32767}},
        {"inside the dead zone", {0, -6}, {0, 0}},
        {"on the dead-zone edge", {0, -6.528}, {0, 0}},
        {"a quarter past the dead zone", {0, -18.496}, {0, 8192}}, // r = 0.34: 0.25 × 32767
        {"full travel down", {0, 54.4}, {0, -32767}},
        {"full travel left", {-54.4, 0}, {-32767, 0}},
    };
    for (const Case &c : cases) {
        Pad pad;
        pad.down(1, 150, 400);
        pad.move(1, 150 + c.offset.x(), 400 + c.offset.y());
        EXPECT_EQ(pad.input.state().leftStick, c.value) << c.what;
        EXPECT_EQ(pad.input.state().rightStick, StickValue{}) << c.what;
    }

    Pad pad;
    pad.down(1, 450, 400);
    pad.move(1, 470, 420);
    const StickValue diagonal = pad.input.state().rightStick;
    EXPECT_GT(diagonal.x, 0);
    EXPECT_LT(diagonal.y, 0);
    EXPECT_EQ(diagonal.x, -diagonal.y);
    const StickVisual visual = pad.input.sticks().value(pad.id(5));
    EXPECT_EQ(visual.baseOffset, QPointF());
    // The knob shows the finger and not the value sent: it is the offset over the travel with no
    // dead zone taken off, and its y grows downwards like the canvas.
    EXPECT_NEAR(visual.knob.x(), 20 / 54.4, 1e-12);
    EXPECT_NEAR(visual.knob.y(), 20 / 54.4, 1e-12);
}

TEST(TouchToGamepad, FloatingSticksRecentreWhereTheFingerLands)
{
    // The landing is about 64 points from the centre, more than the full travel of 54.4, so a
    // fixed stick is deflected at once.
    const QPointF landing{150 + 50, 400 - 40}; // near the frame's edge, far outside the dead zone
    Pad fixed;
    fixed.down(1, landing.x(), landing.y());
    EXPECT_NE(fixed.input.state().leftStick, StickValue{});

    Pad floating;
    floating.layout.floatingSticks = true;
    floating.down(1, landing.x(), landing.y());
    EXPECT_EQ(floating.input.state().leftStick, StickValue{});
    EXPECT_EQ(floating.input.sticks().value(floating.id(4)).baseOffset, QPointF(50, -40));
    EXPECT_EQ(floating.input.sticks().value(floating.id(4)).knob, QPointF());
    // Measured from the landing point this is straight up and beyond full travel. Measured from
    // the layout's centre it would be (50, -100) and x would not be 0.
    floating.move(1, landing.x(), landing.y() - 60);
    EXPECT_EQ(floating.input.state().leftStick, (StickValue{0, 32767}));

    // Only sticks float: a button pressed off-centre is the same button.
    floating.down(2, 110, 90);
    EXPECT_EQ(floating.buttons(), 0x1000);
}

TEST(TouchToGamepad, DpadDirectionsFromTheCentre)
{
    struct Case
    {
        QPointF offset;
        std::uint16_t buttons;
    };
    // 10 points is inside the dead zone and 20 is beyond it. 0x0009 is the up and right bits
    // together, as (20, -20) points up and right at 45 degrees.
    const Case cases[] = {
        {{10, 0}, 0},
        {{20, 0}, GamepadButtons::dpadRight},
        {{20, -20}, 0x0009},
        {{0, 30}, GamepadButtons::dpadDown},
        {{-30, 30}, GamepadButtons::dpadDown | GamepadButtons::dpadLeft},
    };
    for (const Case &c : cases) {
        Pad pad;
        pad.down(1, 750, 400);
        pad.move(1, 750 + c.offset.x(), 400 + c.offset.y());
        EXPECT_EQ(pad.buttons(), c.buttons) << c.offset.x() << "," << c.offset.y();
    }
    // A d-pad finger adds to buttons held elsewhere.
    Pad pad;
    pad.down(1, 100, 100);
    pad.down(2, 770, 400);
    EXPECT_EQ(pad.buttons(), 0x1000 | GamepadButtons::dpadRight);
}

TEST(TouchToGamepad, TheLastLandedFingerOnAStickWinsUntilItLifts)
{
    Pad pad;
    pad.down(1, 150, 400);
    pad.move(1, 150, 340); // full up
    // Landing order decides, not the latest movement, so the first finger's contact is kept
    // although the stick no longer follows it.
    pad.down(2, 150, 400);
    pad.move(2, 210, 400); // full right
    EXPECT_EQ(pad.input.state().leftStick, (StickValue{32767, 0}));
    pad.up(2);
    EXPECT_EQ(pad.input.state().leftStick, (StickValue{0, 32767}));
}

TEST(TouchToGamepad, ADeletedControlStopsCountingAndResetKeepsTheOrder)
{
    Pad pad;
    pad.down(1, 100, 100);
    pad.down(2, 200, 100);
    pad.layout.removeElement(pad.id(0));
    // The processor sees the shortened layout only when a call hands it over, so this small move
    // is what makes A's bit drop.
    pad.move(2, 200, 101);
    EXPECT_EQ(pad.buttons(), 0x2000);
    EXPECT_EQ(pad.input.activeElements(), QSet<QUuid>{pad.id(0)}); // index 0 is B now
    // The contact on the deleted control stays until its own finger lifts; it just adds nothing to
    // the state.
    EXPECT_EQ(pad.input.contactCount(), 2u);
    pad.up(1);
    EXPECT_EQ(pad.input.contactCount(), 1u);

    pad.input.reset();
    EXPECT_EQ(pad.input.state(), GamepadState{});
    EXPECT_TRUE(pad.input.activeElements().isEmpty());
    EXPECT_TRUE(pad.input.sticks().isEmpty());
    EXPECT_EQ(pad.input.contactCount(), 0u);
    // Two landings took 0 and 1. Reset drops the contacts but does not set the counter back.
    EXPECT_EQ(pad.input.nextOrder(), 2);
    pad.down(3, 200, 100);
    EXPECT_EQ(pad.input.nextOrder(), 3);
}
