/*
 * Checks the controller layout model: control kinds, frames, editing, hit testing, default
 * placement and gyro settings. Centres are stored as fractions of the canvas while moves, frames
 * and hits work in points, so the tests multiply a centre by the canvas size before comparing.
 * Editing calls find a control by its id, which the tests read back from the layout after building
 * it.
 */
#include "VeltranaPhone/VirtualControllerKit/ControllerLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltrana;

namespace {

// Shared by the scaling, hit test and default layout tests; the literals 852 and 393 in their
// expectations must change with it.
const QSizeF canvas{852, 393};

// The centre is a fraction of the canvas, not points. Each call makes a new id, so two elements
// built from the same arguments still differ.
ControlElement element(ControlKind kind, QPointF center, double scale = 1.0)
{
    return {QUuid::createUuid(), kind, center, scale};
}

ControllerLayout layoutOf(std::vector<ControlElement> elements)
{
    ControllerLayout layout;
    layout.name = QStringLiteral("Test");
    layout.elements = std::move(elements);
    return layout;
}

} // namespace

TEST(ControlKinds, ListSixteenKindsInEditorOrderWithTheirNamesSizesAndButtons)
{
    // Order matters here: indexes 0 to 10 are buttons, then come the triggers, the sticks and the
    // D-pad.
    const auto &all = ControlKind::allCases();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0], ControlKind::button(ButtonID::a));
    EXPECT_EQ(all[10], ControlKind::button(ButtonID::rightThumb));
    EXPECT_EQ(all[11], ControlKind::trigger(Side::left));
    EXPECT_EQ(all[12], ControlKind::trigger(Side::right));
    EXPECT_EQ(all[13], ControlKind::stick(Side::left));
    EXPECT_EQ(all[14], ControlKind::stick(Side::right));
    EXPECT_EQ(all[15], ControlKind::dpad());
    // Both hold the same side, so equality has to compare the sort of control as well.
    EXPECT_NE(ControlKind::stick(Side::left), ControlKind::trigger(Side::left));

    struct Row
    {
        ControlKind kind;
        const char *name;
        QSizeF size;
    };
    const Row rows[] = {
        {ControlKind::button(ButtonID::x), "X button", {56, 56}},
        {ControlKind::button(ButtonID::leftShoulder), "Left bumper", {76, 40}},
        {ControlKind::button(ButtonID::start), "Menu button", {44, 44}},
        {ControlKind::button(ButtonID::rightThumb), "Right stick click", {44, 44}},
        {ControlKind::trigger(Side::right), "Right trigger", {76, 44}},
        {ControlKind::stick(Side::left), "Left stick", {136, 136}},
        {ControlKind::dpad(), "D-pad", {136, 136}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.kind.displayName(), QString::fromLatin1(row.name));
        EXPECT_EQ(row.kind.baseSize(), row.size) << row.name;
    }

    // Buttons map onto the pad bits that the input protocol sends.
    EXPECT_EQ(gamepadButtonOf(ButtonID::a), 0x1000);
    EXPECT_EQ(gamepadButtonOf(ButtonID::back), 0x0020);
    EXPECT_EQ(gamepadButtonOf(ButtonID::start), 0x0010);
    EXPECT_EQ(gamepadButtonOf(ButtonID::guide), 0x0400);
    EXPECT_EQ(shortLabel(ButtonID::back), QStringLiteral("View"));
    EXPECT_EQ(GamepadButtons(GamepadButtons::a | GamepadButtons::dpadLeft).labels(),
              (QStringList{QStringLiteral("A"), QStringLiteral("Left")}));
    // 0xF7FF has every one of the sixteen bits set except 0x0800, so fifteen labels are expected.
    EXPECT_EQ(GamepadButtons(0xF7FF).labels().size(), 15);
}

TEST(ControlElementFrame, StaysInsideTheCanvasWhateverTheCentreAndScale)
{
    struct Case
    {
        const char *what;
        ControlElement element;
        QSizeF canvas;
        // Expected rectangle in points. Centred: 0.5 × 200 − 28 = 72 and 0.5 × 100 − 28 = 22 for a
        // 56-point button. Past the right and bottom: 400 − 136 = 264 and 300 − 136 = 164. A stick
        // at scale 2.5 would be 340 points wide and tall, more than the 300 × 200 canvas, so its
        // frame becomes the canvas itself.
        QRectF frame;
    };
    const Case cases[] = {
        {"centred", element(ControlKind::button(ButtonID::a), {0.5, 0.5}), {200, 100}, {72, 22, 56, 56}},
        {"scaled", element(ControlKind::button(ButtonID::a), {0.5, 0.5}, 2), {200, 200}, {44, 44, 112, 112}},
        {"past the left and top edges", element(ControlKind::dpad(), {0, 0}), {400, 300}, {0, 0, 136, 136}},
        {"past the right and bottom edges", element(ControlKind::dpad(), {1.2, 3}), {400, 300}, {264, 164, 136, 136}},
        {"larger than the canvas", element(ControlKind::stick(Side::left), {0.9, 0.5}, 2.5), {300, 200}, {0, 0, 300, 200}},
        {"zero canvas", element(ControlKind::button(ButtonID::a), {0.5, 0.5}), {0, 0}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.element.frame(c.canvas), c.frame) << c.what;
}

TEST(LayoutEditing, MoveSnapsToTheGridAndKeepsTheControlOnTheCanvas)
{
    struct Case
    {
        const char *what;
        QPointF target;
        // No value means no snapping, and zero is expected to behave the same way.
        std::optional<double> grid;
        // Where the centre must end up, in points. With grid 8, 101 / 8 = 12.625 rounds to 13,
        // giving 104, and 99 / 8 = 12.375 rounds to 12, giving 96. Snapping comes before limiting:
        // (13, 20) becomes (16, 24), then both coordinates are raised to 28.
        QPointF centrePoints;
    };
    // A 56-point A button in a 400 × 300 canvas: its centre stays 28 points from every edge.
    const Case cases[] = {
        {"plain", {100, 100}, std::nullopt, {100, 100}},
        {"snapped up", {13, 20}, 8.0, {28, 28}},
        {"snapped inside", {101, 99}, 8.0, {104, 96}},
        {"half rounds away from zero", {100, 100}, 8.0, {104, 104}},
        {"zero grid is no grid", {101, 99}, 0.0, {101, 99}},
        {"left of the canvas", {-50, 150}, std::nullopt, {28, 150}},
        {"beyond the bottom right", {999, 999}, std::nullopt, {372, 272}},
    };
    for (const Case &c : cases) {
        // A new layout per case, so one move can't influence the next.
        auto layout = layoutOf({element(ControlKind::button(ButtonID::a), {0.5, 0.5})});
        layout.moveElement(layout.elements[0].id, c.target, {400, 300}, c.grid);
        EXPECT_NEAR(layout.elements[0].center.x() * 400, c.centrePoints.x(), 1e-9) << c.what;
        EXPECT_NEAR(layout.elements[0].center.y() * 300, c.centrePoints.y(), 1e-9) << c.what;
    }

    // Grid 8: (13, 20) and (12, 20) snap to (16, 24) before limiting, in a canvas roomy enough to show it.
    for (QPointF target : {QPointF(13, 20), QPointF(12, 20)}) {
        // Half scale makes the button small enough for a centre at (16, 24) to stay unclamped.
        // Here 12 / 8 = 1.5 and 20 / 8 = 2.5 are exact halves, and both round up.
        auto layout = layoutOf({element(ControlKind::button(ButtonID::back), {0.5, 0.5}, 0.5)});
        layout.moveElement(layout.elements[0].id, target, {400, 300}, 8.0);
        EXPECT_DOUBLE_EQ(layout.elements[0].center.x() * 400, 16);
        EXPECT_DOUBLE_EQ(layout.elements[0].center.y() * 300, 24);
    }

    auto layout = layoutOf({element(ControlKind::button(ButtonID::a), {0.3, 0.4})});
    const ControllerLayout before = layout;
    // A canvas with no width and an id the layout doesn't hold must each leave the layout
    // untouched; the comparison with the copy covers every field that equality looks at.
    layout.moveElement(layout.elements[0].id, {10, 10}, {0, 300});
    layout.moveElement(QUuid::createUuid(), {10, 10}, {400, 300});
    EXPECT_EQ(layout, before);
}

TEST(LayoutEditing, ScaleIsLimitedAndPushesAGrownControlBackInside)
{
    auto layout = layoutOf({element(ControlKind::stick(Side::right), {0.95, 0.9})});
    const QUuid id = layout.elements[0].id;
    // Scale is held between 0.5 and 2.5, so 0.1 and 3 land on the two limits.
    layout.scaleElement(id, 0.1, canvas);
    EXPECT_EQ(layout.elements[0].scale, 0.5);
    layout.scaleElement(id, 3, canvas);
    EXPECT_EQ(layout.elements[0].scale, 2.5);
    // 340 points tall in a 393-point canvas: the centre moves so the whole stick shows.
    const QRectF frame = layout.elements[0].frame(canvas);
    EXPECT_DOUBLE_EQ(frame.height(), 340);
    // Half of 340 is 170, so the centre can be no lower than 393 − 170 = 223 points; it started at
    // 0.9 × 393 = 353.7. The same limit moves x from 809.4 to 682.
    EXPECT_NEAR(layout.elements[0].center.y() * 393, 393 - 170, 1e-9);
    EXPECT_NEAR(layout.elements[0].center.x() * 852, 852 - 170, 1e-9);

    // A canvas that is not positive still stores the scale, and the centre stays.
    auto flat = layoutOf({element(ControlKind::dpad(), {0.95, 0.9})});
    flat.scaleElement(flat.elements[0].id, 2, {0, 0});
    EXPECT_EQ(flat.elements[0].scale, 2);
    EXPECT_EQ(flat.elements[0].center, QPointF(0.95, 0.9));
}

TEST(LayoutEditing, AddAppendsACentredControlAndRemoveDropsEveryCopy)
{
    auto layout = layoutOf({element(ControlKind::button(ButtonID::a), {0.1, 0.1})});
    // The returned element must equal the one stored at the end, so a caller can use its id
    // straight away.
    const ControlElement added = layout.addElement(ControlKind::trigger(Side::left));
    ASSERT_EQ(layout.elements.size(), 2u);
    EXPECT_EQ(layout.elements.back(), added);
    EXPECT_EQ(added.center, QPointF(0.5, 0.5));
    EXPECT_EQ(added.scale, 1.0);
    EXPECT_FALSE(added.id.isNull());
    EXPECT_NE(added.id, layout.elements[0].id);

    layout.elements.push_back(added); // a duplicate id, as a hand-edited file may hold
    // Both copies carry this id and both must go, leaving just the A button. Removing an unknown
    // id afterwards changes nothing.
    layout.removeElement(added.id);
    EXPECT_EQ(layout.elements.size(), 1u);
    layout.removeElement(QUuid::createUuid());
    EXPECT_EQ(layout.elements.size(), 1u);
}

TEST(LayoutHitTest, UsesTheSlopAndPrefersTheNearestCentre)
{
    // A at x 100...156, y 100...156.
    auto layout = layoutOf({element(ControlKind::button(ButtonID::a), {128.0 / 852, 128.0 / 393})});
    // Held as a copy, so it stays valid when adding B below makes the vector reallocate.
    const QUuid a = layout.elements[0].id;
    struct Probe
    {
        QPointF point;
        bool hits;
    };
    // A slop of 12 grows A's frame to 88...168 on both axes. The minimum edge counts as inside and
    // the maximum edge doesn't, which is why 88 hits and 168 misses.
    const Probe probes[] = {
        {{88, 128}, true},    // 12 points left: on the grown frame's minimum edge
        {{87.5, 128}, false}, // 12.5 points left
        {{167.99, 128}, true},
        {{168, 128}, false},  // the grown frame's maximum edge lies outside
        {{128, 88}, true},
        {{128, 168}, false},
    };
    for (const Probe &p : probes) {
        const ControlElement *hit = layout.hitTest(p.point, canvas, 12);
        EXPECT_EQ(hit != nullptr, p.hits) << p.point.x() << "," << p.point.y();
        // Misses are expected in this table and return null, so the id is read only after a hit.
        if (hit) {
            EXPECT_EQ(hit->id, a);
        }
    }

    // B's grown frame overlaps A's: the nearer centre wins, the earlier one on a tie.
    layout.elements.push_back(element(ControlKind::button(ButtonID::b), {198.0 / 852, 128.0 / 393}));
    // B spans x 170...226, or 158...238 with the slop, so both grown frames cover 158 to 168. At
    // 165 the centres are 37 and 33 points away and B wins; at 160 they are 32 and 38 and A wins;
    // at 163 both are 35 away, so the earlier element is returned.
    const QUuid b = layout.elements[1].id;
    EXPECT_EQ(layout.hitTest({165, 128}, canvas, 12)->id, b);
    EXPECT_EQ(layout.hitTest({160, 128}, canvas, 12)->id, a);
    EXPECT_EQ(layout.hitTest({163, 128}, canvas, 12)->id, a); // equal distance
    EXPECT_EQ(layout.hitTest({500, 300}, canvas, 12), nullptr);
}

TEST(DefaultLayout, PlacesFourteenControlsForTheCanvas)
{
    const auto phone = ControllerLayout::defaultLayout(canvas);
    EXPECT_EQ(phone.name, QStringLiteral("Default"));
    EXPECT_EQ(phone.opacity, 0.8);
    EXPECT_FALSE(phone.floatingSticks);
    EXPECT_FALSE(phone.gyroSettings);
    // Stops the test here if the count is wrong, since the checks below index up to 13.
    ASSERT_EQ(phone.elements.size(), 14u);
    EXPECT_EQ(phone.elements[0].kind, ControlKind::trigger(Side::left));
    EXPECT_EQ(phone.elements[8].kind, ControlKind::dpad());
    EXPECT_EQ(phone.elements[13].kind, ControlKind::stick(Side::right));
    EXPECT_EQ(phone.elements[0].scale, 1.0);
    // 54 and 38 are a 16-point margin plus half of a 76 × 44 trigger.
    EXPECT_NEAR(phone.elements[0].center.x() * 852, 54, 1e-9);
    EXPECT_NEAR(phone.elements[0].center.y() * 393, 38, 1e-9);
    EXPECT_NEAR(phone.elements[12].center.x() * 852, 852 - 16 - 90, 1e-9); // A
    EXPECT_NEAR(phone.elements[12].center.y() * 393, 393 / 2.0 + 62, 1e-9);

    // A zero canvas gives the 852 × 393 layout with other ids.
    auto zero = ControllerLayout::defaultLayout({0, 0});
    ASSERT_EQ(zero.elements.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        // Ids must differ between two default layouts. They are then copied across so that the
        // whole-layout comparison below rests on everything else.
        EXPECT_NE(zero.elements[i].id, phone.elements[i].id);
        zero.elements[i].id = phone.elements[i].id;
    }
    EXPECT_EQ(zero, phone);

    // A tablet scales everything by 1.3.
    const auto tablet = ControllerLayout::defaultLayout({1024, 768});
    EXPECT_EQ(tablet.elements[7].scale, 1.3);
    // The 68-point offset grows with the scale but the 16-point margin doesn't: 68 × 1.3 + 16 =
    // 104.4.
    EXPECT_NEAR(tablet.elements[7].center.x() * 1024, 68 * 1.3 + 16, 1e-9);
    EXPECT_NEAR(tablet.elements[13].center.y() * 768, 768 - 16 - 68 * 1.3, 1e-9);
}

TEST(LayoutGyroView, ReadsDefaultsUntilWritten)
{
    ControllerLayout layout;
    // Reading gives default settings while the optional gyroSettings is still empty; setGyro is
    // what fills it.
    EXPECT_EQ(layout.gyro(), GyroSettings{});
    GyroSettings settings;
    settings.mode = GyroOutputMode::mouse;
    layout.setGyro(settings);
    ASSERT_TRUE(layout.gyroSettings);
    EXPECT_EQ(layout.gyroSettings->mode, GyroOutputMode::mouse);
}
