/*
 * Drives the on-screen controller through synthetic touch events and checks both ends: the pad
 * state that reaches the recording sink, and the Qt Quick items that draw the controls. The
 * fixture creates the model first and then shows the overlay on it. A finger pressed on the window
 * passes through the overlay into the model, which turns it into buttons, sticks or pointer moves,
 * while the faces follow what is held. Other tests edit or resize the layout and check that the
 * element rows and item geometry stay in step with it. Items are looked up by name, so the names
 * in the QML and the strings here have to match.
 */
#include "tests/VirtualControllerUI/Overlay/OverlayFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML module is registered only if something refers to its plugin class. These
// macros make that reference for both modules; without it their imports would fail at run time.
Q_IMPORT_QML_PLUGIN(Veltrana_VirtualControllerPlugin)
Q_IMPORT_QML_PLUGIN(Veltrana_ThemePlugin)

using namespace veltrana;
using namespace veltrana::test;

namespace {

const ControlKind leftStick = ControlKind::stick(Side::left);
const ControlKind buttonA = ControlKind::button(ButtonID::a);

class ControllerOverlayTest : public OverlayTest
{
protected:
    void SetUp() override
    {
        start();
        show();
    }

    [[nodiscard]] QQuickItem *face(const QUuid &id) const
    {
        // This is the item that carries the opacity. The pressed scale sits on a separate item
        // named "face" inside it, so the tests look one level further for that.
        return findIn(controlItem(id), QStringLiteral("controlFace"));
    }
};

TEST_F(ControllerOverlayTest, TwoFingersOnAStickAndAButtonReachTheSinkAsOnePadState)
{
    // Centres are computed in canvas points but handed to the touch events as window points, so
    // the positions below are right only while the two sizes agree.
    ASSERT_EQ(model->canvasSize(), QSizeF(canvas));
    const QPointF stick = centreOf(leftStick);
    const QPointF a = centreOf(buttonA);

    // Both fingers in one touch event: two contacts, two identities.
    QTest::touchEvent(window.get(), touchscreen).press(0, stick.toPoint()).press(1, a.toPoint());
    EXPECT_TRUE(lastState().buttons.contains(GamepadButtons::a));
    // toPoint() rounds to whole pixels, so the finger can land up to half a pixel from the true
    // centre. The stick must still read exactly zero.
    EXPECT_EQ(lastState().leftStick, StickValue::zero());

    // Window y grows downwards, so the offset (40, -40) is to the right and up, and the stick's y
    // has to come out positive. stationary(1) keeps the button's finger in the event as still
    // held.
    QTest::touchEvent(window.get(), touchscreen).move(0, (stick + QPointF(40, -40)).toPoint()).stationary(1);
    // Qt Quick can hold touch moves back until the next frame, so the state is read only after one
    // has passed. Presses and releases are checked without this wait.
    nextFrame();
    EXPECT_TRUE(lastState().buttons.contains(GamepadButtons::a));
    EXPECT_GT(lastState().leftStick.x, 0);
    EXPECT_GT(lastState().leftStick.y, 0) << "y is positive upwards";

    // Lifting the button's finger must not let go of the stick.
    QTest::touchEvent(window.get(), touchscreen).stationary(0).release(1, a.toPoint());
    EXPECT_FALSE(lastState().buttons.contains(GamepadButtons::a));
    EXPECT_GT(lastState().leftStick.x, 0);

    QTest::touchEvent(window.get(), touchscreen).release(0, (stick + QPointF(40, -40)).toPoint());
    EXPECT_EQ(lastState(), GamepadState{});
}

TEST_F(ControllerOverlayTest, HeldControlsShowTheirPressedFaceAndFullOpacity)
{
    model->beginEditing();
    // With a layout opacity of 0.5 an idle face is drawn at 0.8 of it, 0.5 × 0.8 = 0.4, and a held
    // one at the full 0.5.
    model->setLayoutOpacity(0.5);
    ASSERT_TRUE(model->commitEditing());
    const QUuid a = idOf(buttonA);
    const QUuid stickID = idOf(leftStick);
    const QPointF stick = centreOf(leftStick);

    EXPECT_DOUBLE_EQ(face(a)->opacity(), 0.4);
    QTest::touchEvent(window.get(), touchscreen).press(0, centreOf(buttonA).toPoint()).press(1, stick.toPoint());
    // 200 points is meant to be far beyond the stick's travel, so the knob has to stop at its
    // limit instead of following the finger.
    QTest::touchEvent(window.get(), touchscreen).stationary(0).move(1, (stick + QPointF(200, 0)).toPoint());
    nextFrame();
    EXPECT_DOUBLE_EQ(face(a)->opacity(), 0.5);
    EXPECT_DOUBLE_EQ(findIn(face(a), QStringLiteral("face"))->scale(), 0.94);

    // The knob touches the ring on the right: knob = 0.45 × side, travel = (side − knob) / 2.
    QQuickItem *knob = findIn(face(stickID), QStringLiteral("stickKnob"));
    QQuickItem *ring = findIn(face(stickID), QStringLiteral("stickRing"));
    ASSERT_TRUE(knob && ring);
    // Both centres are mapped to the scene because the items' own coordinates are relative to
    // their parents. For a ring 100 wide, the knob is 45 and its centre may move (100 − 45) / 2 =
    // 27.5.
    const QPointF knobCentre = knob->mapToScene(QPointF(knob->width() / 2, knob->height() / 2));
    const QPointF ringCentre = ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2));
    EXPECT_NEAR(knobCentre.x() - ringCentre.x(), (ring->width() - knob->width()) / 2, 0.5);
    EXPECT_NEAR(knobCentre.y(), ringCentre.y(), 0.5);
    EXPECT_DOUBLE_EQ(face(stickID)->opacity(), 0.5);

    QTest::touchEvent(window.get(), touchscreen).release(0, centreOf(buttonA).toPoint()).release(1, stick.toPoint());
    // No frame is awaited here, so opacity and scale must be back as soon as the release is
    // delivered. Animating either of them would make these checks fail.
    EXPECT_DOUBLE_EQ(face(a)->opacity(), 0.4);
    EXPECT_DOUBLE_EQ(findIn(face(a), QStringLiteral("face"))->scale(), 1.0);
}

TEST_F(ControllerOverlayTest, TheDpadLightsEveryDirectionThePadHolds)
{
    const ControlElement *dpad = element(idOf(ControlKind::dpad()));
    ASSERT_NE(dpad, nullptr);
    // The finger goes a quarter of the frame left of and above the centre. In a 100 by 100 frame
    // that is 25 each way, exactly on the diagonal, so up and left are both held.
    const QRectF frame = dpad->frame(model->canvasSize());
    // Up and to the left of the centre, inside the diagonal sector.
    QTest::touchEvent(window.get(), touchscreen).press(0, (frame.center() - QPointF(frame.width() / 4, frame.height() / 4)).toPoint());
    const GamepadButtons held = lastState().buttons;
    ASSERT_TRUE(held.contains(GamepadButtons::dpadUp) && held.contains(GamepadButtons::dpadLeft));

    QQuickItem *control = controlItem(dpad->id);
    // Reads the alpha of the arm's colour, not the item's opacity. A missing arm gives -1, which
    // is far from both expected values, so the check fails without dereferencing null.
    const auto armOpacity = [&](const char *arm) {
        auto *item = findIn(control, QStringLiteral("dpadArm_") + QLatin1String(arm));
        return item ? item->property("color").value<QColor>().alphaF() : -1.0;
    };
    EXPECT_NEAR(armOpacity("up"), 0.45, 0.01);
    EXPECT_NEAR(armOpacity("left"), 0.45, 0.01);
    EXPECT_NEAR(armOpacity("down"), 0.15, 0.01);
    EXPECT_NEAR(armOpacity("right"), 0.15, 0.01);
    QTest::touchEvent(window.get(), touchscreen).release(0, frame.center().toPoint());
}

TEST_F(ControllerOverlayTest, TouchesBesideTheControlsAndOnAnEmptyLayoutStillReachTheModel)
{
    model->beginEditing();
    // deleteSelected() works on the selection, so each element is selected first. The loop ends
    // only because every pass removes the front element.
    while (!model->layout().elements.empty()) {
        model->setSelectedID(model->layout().elements.front().id);
        model->deleteSelected();
    }
    ASSERT_TRUE(model->commitEditing());
    model->setTrackpadEnabled(true);
    // Drops whatever the edit itself sent, so that a Move found below can only come from this
    // finger.
    sink.calls.clear();

    QTest::touchEvent(window.get(), touchscreen).press(0, QPoint(400, 200));
    QTest::touchEvent(window.get(), touchscreen).move(0, QPoint(440, 230));
    nextFrame();
    QTest::touchEvent(window.get(), touchscreen).release(0, QPoint(440, 230));
    // Only the presence of a Move matters here; other calls may stand beside it, and the exact
    // amounts are covered by the model's output tests.
    const bool moved = std::any_of(sink.calls.begin(), sink.calls.end(),
                                   [](const RecordingSink::Call &call) { return std::holds_alternative<RecordingSink::Move>(call); });
    EXPECT_TRUE(moved) << "the trackpad got the finger";
    EXPECT_EQ(overlayView()->elements()->rowCount(), 0);
}

TEST_F(ControllerOverlayTest, ACanvasResizeMovesTheControlsWithTheirCentres)
{
    // A saved layout keeps its controls (and ids) and places them by their normalised centres.
    ASSERT_TRUE(model->saveLayout());
    const QUuid a = idOf(buttonA);
    // The items are resized directly and the model is checked on the next lines, so the new size
    // must arrive without waiting for a frame. A control centred at (0.5, 0.25) of the canvas, for
    // example, moves to (300, 100).
    window->contentItem()->setSize(QSizeF(600, 400));
    overlay->setSize(QSizeF(600, 400));
    EXPECT_EQ(model->canvasSize(), QSizeF(600, 400));
    const QRectF frame = model->layout().element(a)->frame(QSizeF(600, 400));
    QQuickItem *control = controlItem(a);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(QRectF(control->x(), control->y(), control->width(), control->height()), frame);
}

TEST_F(ControllerOverlayTest, EditingRemovesTheTouchCaptureAndReleasesHeldFingers)
{
    QTest::touchEvent(window.get(), touchscreen).press(0, centreOf(buttonA).toPoint());
    ASSERT_TRUE(lastState().buttons.contains(GamepadButtons::a));
    model->beginEditing();
    // The finger is still down at this point. The release has to come from beginEditing() itself,
    // otherwise the button would stay held for as long as the editor is open.
    EXPECT_EQ(lastState(), GamepadState{});
    EXPECT_FALSE(find(QStringLiteral("touchCapture"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("editorDimming"))->isVisible());
    // Lifts the finger that was down when editing began, so the test's touchscreen has no open
    // contact left when finger 3 is pressed.
    QTest::touchEvent(window.get(), touchscreen).release(0, centreOf(buttonA).toPoint());
    model->cancelEditing();
    EXPECT_TRUE(find(QStringLiteral("touchCapture"))->isVisible());
    QTest::touchEvent(window.get(), touchscreen).press(3, centreOf(buttonA).toPoint());
    EXPECT_TRUE(lastState().buttons.contains(GamepadButtons::a)) << "a new capture view plays again";
    QTest::touchEvent(window.get(), touchscreen).release(3, centreOf(buttonA).toPoint());
}

// ---- Element rows ------------------------------------------------------------------------------

TEST_F(ControllerOverlayTest, ElementRowsChangeOneByOne)
{
    ControllerElementsModel *rows = overlayView()->elements();
    // Checks the model's signals against its contents on every change and aborts the run on the
    // first inconsistency.
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The spies count from here on and are never cleared, so each expectation below is a running
    // total. The single dataChanged after the move also shows that adding the element sent none.
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    const int before = rows->rowCount();

    model->beginEditing();
    model->addElement(leftStick);
    EXPECT_EQ(rows->rowCount(), before + 1);
    EXPECT_EQ(inserted.count(), 1);
    // Relies on addElement() selecting the new element; the optional would otherwise be empty or
    // name another control.
    model->moveElement(*model->selectedID(), QPointF(100, 100));
    EXPECT_EQ(changed.count(), 1);
    model->setSelectedID(idOf(buttonA));
    model->deleteSelected();
    EXPECT_EQ(removed.count(), 1);
    // A reset would make a view rebuild all its delegates. This is checked before cancelEditing(),
    // so how the old rows come back is left open.
    EXPECT_EQ(resets.count(), 0);
    model->cancelEditing();
    // One control was added and one deleted, so the count was already back to this value before
    // the cancel. The loop below ties each row to the restored layout.
    EXPECT_EQ(rows->rowCount(), before);

    // Every row describes its control as the layout has it.
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row);
        const ControlElement &element = model->layout().elements[static_cast<size_t>(row)];
        EXPECT_EQ(QUuid(index.data(ControllerElementsModel::ElementIdRole).toString()), element.id);
        EXPECT_EQ(index.data(ControllerElementsModel::FrameRole).toRectF(), element.frame(model->canvasSize()));
        EXPECT_EQ(index.data(ControllerElementsModel::DisplayNameRole).toString(), element.kind.displayName());
    }
}

TEST_F(ControllerOverlayTest, FacesShowTheirKindsLabelOrSymbol)
{
    struct Case
    {
        ControlKind kind;
        const char *text; // the label, or the icon's name
        bool label;
    };
    const Case cases[] = {
        {buttonA, "A", true},
        {ControlKind::button(ButtonID::leftShoulder), "LB", true},
        {ControlKind::trigger(Side::left), "LT", true},
        {ControlKind::trigger(Side::right), "RT", true},
        {ControlKind::button(ButtonID::back), "filter_none", false},
        {ControlKind::button(ButtonID::start), "menu", false},
        {ControlKind::button(ButtonID::guide), "home", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind.displayName().toStdString());
        QQuickItem *control = controlItem(idOf(c.kind));
        ASSERT_NE(control, nullptr);
        // The label item must exist for every kind; for kinds drawn with a symbol it is only
        // hidden.
        auto *label = findIn(control, QStringLiteral("faceLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->isVisible(), c.label);
        if (c.label) {
            EXPECT_EQ(label->property("text").toString(), QLatin1String(c.text));
        } else {
            QQuickItem *symbol = findIn(control, QStringLiteral("faceSymbol"));
            ASSERT_NE(symbol, nullptr);
            EXPECT_TRUE(symbol->isVisible());
            EXPECT_EQ(symbol->property("name").toString(), QLatin1String(c.text));
        }
    }
    // A trigger's rectangle fills its frame; its label is sized from the shorter side.
    const QUuid trigger = idOf(ControlKind::trigger(Side::left));
    const QRectF frame = element(trigger)->frame(model->canvasSize());
    auto *shape = findIn(controlItem(trigger), QStringLiteral("faceShape"));
    EXPECT_EQ(QSizeF(shape->width(), shape->height()), frame.size());
    auto *label = findIn(controlItem(trigger), QStringLiteral("faceLabel"));
    // In a 100 by 50 frame the label would be 0.42 × 50 = 21 pixels. pixelSize() is a whole
    // number, hence the tolerance of one.
    EXPECT_NEAR(label->property("font").value<QFont>().pixelSize(), 0.42 * std::min(frame.width(), frame.height()), 1.0);
}

} // namespace
