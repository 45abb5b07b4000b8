/*
 * Drives the controller layout editor with synthetic touches and clicks in a real window, then
 * checks both the model and the QML items that show it. Each test starts in edit mode with the
 * overlay and the tool bar on screen. Input goes in through the window, the model changes, and the
 * expectations read positions back from the model's layout, while visibility and texts come from
 * items found by object name. Tests that finish editing with Done or Cancel must call
 * beginEditing() again before they go on.
 */
#include "tests/VirtualControllerUI/Overlay/OverlayFixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QStyleHints>

using namespace veltrana;
using namespace veltrana::test;

namespace {

const ControlKind buttonA = ControlKind::button(ButtonID::a);
const ControlKind leftStick = ControlKind::stick(Side::left);

class LayoutEditorTest : public OverlayTest
{
protected:
    QUuid a;
    // Counts up so that each drag is a new finger. It starts at 10, clear of the ids 0 and 1 that
    // the first test presses by hand.
    int nextFinger = 10;

    void SetUp() override
    {
        // show() hands the model to the QML items as their required property, so the model has to
        // be set up first.
        start();
        show();
        a = idOf(buttonA);
        model->beginEditing();
    }

    // Worked out afresh from the layout at each call, so a frame taken before an edit does not
    // follow it. The id must be in the layout, as the result of element() is used without a null
    // check.
    [[nodiscard]] QRectF frameOf(const QUuid &id) const { return element(id)->frame(model->canvasSize()); }

    // One finger from `from` to `to`, a frame between the moves so that each one lands.
    void drag(QPointF from, const std::vector<QPointF> &path)
    {
        const int finger = nextFinger++;
        // Touch positions are whole points. Press and moves round alike, so a whole-number offset
        // survives even when the start lies on a fraction. The temporary sends its event at the
        // end of the statement.
        QTest::touchEvent(window.get(), touchscreen).press(finger, from.toPoint());
        QPointF at = from;
        for (const QPointF &next : path) {
            at = next;
            QTest::touchEvent(window.get(), touchscreen).move(finger, at.toPoint());
            nextFrame();
        }
        QTest::touchEvent(window.get(), touchscreen).release(finger, at.toPoint());
    }

    [[nodiscard]] QPointF handleCentre() const { return sceneCentre(QStringLiteral("resizeHandle")); }
};

TEST_F(LayoutEditorTest, TouchingAControlSelectsItAndSnapsItToTheGrid)
{
    ASSERT_TRUE(model->snapToGrid());
    QTest::touchEvent(window.get(), touchscreen).press(0, (frameOf(a).center() + QPointF(3, 2)).toPoint());
    EXPECT_EQ(model->selectedID(), a);
    const QPointF centre = frameOf(a).center();
    // There is no tolerance here: a centre just under a multiple of 8 would give a remainder near
    // 8, not near 0.
    EXPECT_EQ(std::fmod(centre.x(), 8.0), 0);
    EXPECT_EQ(std::fmod(centre.y(), 8.0), 0);
    QTest::touchEvent(window.get(), touchscreen).release(0, centre.toPoint());

    EXPECT_TRUE(find(QStringLiteral("resizeHandle"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("selectionRow"))->isVisible());
    EXPECT_EQ(find(QStringLiteral("selectedName"))->property("text").toString(), buttonA.displayName());

    // A tap on the empty canvas clears the selection and takes the handle away.
    QTest::touchEvent(window.get(), touchscreen).press(1, QPoint(426, 300));
    QTest::touchEvent(window.get(), touchscreen).release(1, QPoint(426, 300));
    EXPECT_EQ(model->selectedID(), std::nullopt);
    // find() falls back to a hidden item when no visible one has the name, so this reads a real
    // item that is switched off.
    EXPECT_FALSE(find(QStringLiteral("resizeHandle"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("selectionRow"))->isVisible());
}

TEST_F(LayoutEditorTest, DraggingMovesTheControlWithTheFingerAndStopsAtTheEdges)
{
    model->setSnapToGrid(false);
    const QPointF start = frameOf(a).center();
    // Both points are measured from the start, not from each other, so the whole move is (-61,
    // -43).
    drag(start, {start + QPointF(-30, -20), start + QPointF(-61, -43)});
    EXPECT_EQ(frameOf(a).center(), start + QPointF(-61, -43));

    model->setSnapToGrid(true);
    const QPointF now = frameOf(a).center();
    drag(now, {now + QPointF(-13, 6)});
    // The grid rounds the finger's target counted from the centre before the press, not from a
    // centre the press has already snapped. From x = 697, 697 - 13 = 684 rounds to 688; from the
    // snapped 696 it would be 683, which rounds to 680.
    EXPECT_EQ(frameOf(a).center(), QPointF(std::round((now.x() - 13) / 8) * 8, std::round((now.y() + 6) / 8) * 8));

    // Far past the right edge: the frame ends at the edge.
    const QPointF here = frameOf(a).center();
    drag(here, {here + QPointF(150, 0), here + QPointF(400, 0)});
    // Snapping is still on, but the edge at 852 decides where the right side ends, although 852 is
    // no multiple of 8.
    EXPECT_DOUBLE_EQ(frameOf(a).right(), canvas.width());
}

TEST_F(LayoutEditorTest, TheHandleResizesByTheMeanOfItsDrag)
{
    model->resizeElement(a, 1.0);
    model->setSelectedID(a);
    // Away from the edges, so that the frame is not cut.
    model->moveElement(a, QPointF(400, 200));
    ASSERT_EQ(frameOf(a).width(), 56);

    struct Case
    {
        QPointF drag;
        double scale;
    };
    // The scales fit a width of 56 plus twice the mean of the two components, kept between 0.5 and
    // 2.5. A drag of (28, 28) gives 56 + 56 = 112, so 2.0; (-40, -40) would go below zero and
    // stops at 0.5. That case comes again after the short drag, so a drag that did nothing is
    // followed by one that must work.
    const Case cases[] = {
        {{-40, -40}, 0.5}, {{14, 14}, 1.5},  // 56 × 1.5 = 84 points wide
        {{28, 28}, 2.0},
        {{20, -20}, 1.0}, // the two components cancel
        {{6, 6}, 1.0},    // shorter than 10 points: no resize
        {{-40, -40}, 0.5},
        {{300, 300}, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.drag.x() << ", " << c.drag.y());
        // Every case starts from scale 1 at the same place, or its result would build on the one
        // before.
        model->resizeElement(a, 1.0);
        model->moveElement(a, QPointF(400, 200));
        // Two touches on one spot within the double-click time would make a double tap.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        nextFrame();
        // The handle's place comes from its item in the scene, so it is read after the reset and a
        // prepared frame.
        const QPointF handle = handleCentre();
        drag(handle, {handle + c.drag / 2, handle + c.drag});
        EXPECT_NEAR(element(a)->scale, c.scale, 1e-9);
    }
}

TEST_F(LayoutEditorTest, APinchResizesTheSelectionFromItsScaleWhenThePinchBegan)
{
    ControllerViewModel *view = overlayView();
    const QUuid stick = idOf(leftStick);
    const ControllerLayout untouched = model->layout();
    view->pinchChanged(1.5);
    view->pinchEnded();
    EXPECT_EQ(model->layout(), untouched) << "nothing selected: nothing changes";

    model->moveElement(stick, QPointF(426, 196));
    model->resizeElement(stick, 1.2);
    model->setSelectedID(stick);
    // Factors count from the start of the pinch and do not multiply up: 1.2 and then 1.5 give 1.2
    // × 1.5 = 1.8, not 2.16.
    view->pinchChanged(1.2);
    view->pinchChanged(1.5);
    EXPECT_NEAR(element(stick)->scale, 1.8, 1e-9);
    // Ending the pinch lets the next one take a new base: 1.8 × 1.1 = 1.98, where the old base
    // would give 1.32.
    view->pinchEnded();
    view->pinchChanged(1.1);
    EXPECT_NEAR(element(stick)->scale, 1.98, 1e-9) << "a second pinch starts from the scale at that time";
    view->pinchEnded();
}

TEST_F(LayoutEditorTest, TheGridHasALineAtEveryMultipleOfItsSpacingUpToTheEdge)
{
    QQuickItem *grid = find(QStringLiteral("editorGrid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->isVisible());
    // The counts fit a spacing of 32 with a line at 0: 800 / 32 = 25 makes 26 lines, the last on
    // the edge itself, and at 799 that one drops out.
    for (const auto &[width, lines] : {std::pair{800.0, 26}, std::pair{810.0, 26}, std::pair{799.0, 25}}) {
        overlay->setWidth(width);
        EXPECT_EQ(grid->property("verticalCount").toInt(), lines) << width;
    }
    model->setSnapToGrid(false);
    EXPECT_FALSE(grid->isVisible());
}

// ---- Tool bar ----------------------------------------------------------------------------------

TEST_F(LayoutEditorTest, TheAddMenuAppendsEveryKindAtTheCentreAndSelectsIt)
{
    const size_t before = model->layout().elements.size();
    for (int round = 0; round < 2; ++round) {
        click(QStringLiteral("addControlButton"));
        // Set inside the wait below, and looked up again each round because the menu is opened
        // anew.
        QQuickItem *entry = nullptr;
        ASSERT_TRUE(veltrana::testing::processEventsUntil([&] { return (entry = find(QStringLiteral("addKind_13"))) && entry->isVisible(); }, std::chrono::seconds(2)))
            << "the menu opens with 16 entries";
        EXPECT_NE(find(QStringLiteral("addKind_15")), nullptr);
        EXPECT_EQ(entry->property("text").toString(), QStringLiteral("Left stick"));
        click(QStringLiteral("addKind_13"));
    }
    ASSERT_EQ(model->layout().elements.size(), before + 2);
    // Refers into the model's own list, so it is read before the delete button removes that
    // element.
    const ControlElement &added = model->layout().elements.back();
    EXPECT_EQ(added.kind, leftStick);
    // The centre is (426, 196.5), which is off the grid of 8: a new control is placed without
    // snapping.
    EXPECT_EQ(added.frame(model->canvasSize()).center(), QPointF(canvas.width() / 2.0, canvas.height() / 2.0));
    EXPECT_EQ(model->selectedID(), added.id) << "the second one is selected and drawn on top";

    click(QStringLiteral("deleteButton"));
    EXPECT_EQ(model->layout().elements.size(), before + 1);
    EXPECT_EQ(model->selectedID(), std::nullopt);
    EXPECT_FALSE(find(QStringLiteral("selectionRow"))->isVisible());
}

TEST_F(LayoutEditorTest, DoneSavesTheEditsAndCancelRestoresTheLayoutFromBefore)
{
    const ControllerLayout before = model->layout();
    model->setSelectedID(a);
    model->resizeElement(a, 2.0);
    model->setLayoutOpacity(0.2);
    EXPECT_EQ(find(QStringLiteral("opacityText"))->property("text").toString(), QStringLiteral("20 %"));
    click(QStringLiteral("cancelButton"));
    EXPECT_FALSE(model->isEditing());
    EXPECT_EQ(model->layout(), before);

    model->beginEditing();
    model->resizeElement(a, 2.0);
    model->setFloatingSticks(true);
    // A copy taken before Done, so that the stored layout is compared with what was on screen,
    // element scale and layout-wide setting alike.
    const ControllerLayout edited = model->layout();
    click(QStringLiteral("doneButton"));
    EXPECT_FALSE(model->isEditing());
    EXPECT_EQ(store().load(edited.name), edited);
    EXPECT_FALSE(find(QStringLiteral("saveErrorText"))->isVisible());
}

TEST_F(LayoutEditorTest, AFailedSaveKeepsTheEditorOpenWithTheMessage)
{
    // A file where the layouts folder should be: no layout can be written.
    QDir().rmdir(layouts);
    // rmdir removes a folder only when it is empty. If one were still there, opening this path for
    // writing would fail and stop the test here.
    QFile blocker(layouts);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    model->resizeElement(a, 2.0);
    const ControllerLayout edited = model->layout();
    click(QStringLiteral("doneButton"));
    EXPECT_TRUE(model->isEditing());
    EXPECT_EQ(model->layout(), edited);
    QQuickItem *message = find(QStringLiteral("saveErrorText"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_FALSE(model->saveError().isEmpty());
    EXPECT_EQ(message->property("text").toString(), model->saveError());
    EXPECT_TRUE(find(QStringLiteral("editorDimming"))->isVisible());

    // Once the folder takes writes again, Done closes the editor and the message goes.
    ASSERT_TRUE(QFile::remove(layouts));
    click(QStringLiteral("doneButton"));
    EXPECT_FALSE(model->isEditing());
    // The same item as before, now hidden: the message is switched off, not destroyed.
    EXPECT_FALSE(message->isVisible());
}

TEST_F(LayoutEditorTest, ModelSettingsSurviveCancelAndTheBarMoves)
{
    click(QStringLiteral("snapToGridToggle"));
    EXPECT_FALSE(model->snapToGrid());
    // Read rather than assumed, so the test holds whichever way the switch starts.
    const bool trackpad = model->isTrackpadEnabled();
    click(QStringLiteral("touchMouseSwitch"));
    EXPECT_EQ(model->isTrackpadEnabled(), !trackpad);
    click(QStringLiteral("cancelButton"));
    EXPECT_FALSE(model->snapToGrid()) << "the setting is the model's, not the layout's";
    EXPECT_EQ(model->isTrackpadEnabled(), !trackpad);

    model->beginEditing();
    QQuickItem *bar = find(QStringLiteral("editBarBackground"));
    QQuickItem *move = find(QStringLiteral("moveToolbarButton"));
    EXPECT_EQ(bar->y(), 4);
    // The icon shows where the button will send the bar, so it names the bottom while the bar is
    // at the top.
    EXPECT_EQ(move->property("iconName").toString(), QStringLiteral("vertical_align_bottom"));
    click(QStringLiteral("moveToolbarButton"));
    EXPECT_EQ(bar->y() + bar->height(), canvas.height() - 4);
    EXPECT_EQ(move->property("iconName").toString(), QStringLiteral("vertical_align_top"));
}

TEST_F(LayoutEditorTest, ResetGivesTheDefaultLayoutUnderTheOldName)
{
    model->setSelectedID(a);
    model->moveElement(a, QPointF(100, 100));
    const QString name = model->layout().name;
    click(QStringLiteral("resetButton"));
    ControllerLayout expected = ControllerLayout::defaultLayout(model->canvasSize());
    // Stops the test before the loop below could index past the end of the shorter list.
    ASSERT_EQ(model->layout().elements.size(), expected.elements.size());
    EXPECT_EQ(model->layout().name, name);
    EXPECT_EQ(model->selectedID(), std::nullopt);
    for (size_t i = 0; i < expected.elements.size(); ++i)
        EXPECT_EQ(model->layout().elements[i].center, expected.elements[i].center);
}

} // namespace
