/*
 * Checks which mouse and key gestures a window with BackGestures attached turns into Escape, and
 * that the others reach the page unchanged. Each table row performs one gesture on a fresh page,
 * whose QML counters are then compared with the row's expected numbers.
 */
#include "VeltranaPhone/ui/navigation/BackGestures.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace veltrana {
namespace {

// A page that Escape leaves and that counts what reaches it.
constexpr char pageQml[] = R"(
import QtQuick
Window {
    width: 240; height: 160; visible: true
    property int escapes: 0
    property int lefts: 0
    property int presses: 0
    Item {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: escapes++
        Keys.onLeftPressed: lefts++
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onPressed: presses++ }
    }
}
)";

struct Gesture
{
    // Becomes the end of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    std::function<void(QWindow *)> perform;
    // Expected totals after the gesture. The page starts at zero for each row, so a 0 states that
    // nothing of that kind got through.
    int escapes;
    int lefts;
    int presses;
};

class BackGesturesOnAWindow : public ::testing::TestWithParam<Gesture>
{
};

TEST_P(BackGesturesOnAWindow, GoBackAsEscapeAndLeaveEverythingElseAlone)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(pageQml, QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << qPrintable(component.errorString());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    ASSERT_TRUE(window);
    new BackGestures(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->requestActivate();

    GetParam().perform(window);
    // All three are compared for every gesture: one that goes back but also reaches the page as a
    // click or a Left key fails here.
    EXPECT_EQ(window->property("escapes").toInt(), GetParam().escapes);
    EXPECT_EQ(window->property("lefts").toInt(), GetParam().lefts);
    EXPECT_EQ(window->property("presses").toInt(), GetParam().presses);
}

// The page's MouseArea accepts all buttons, so 0 presses for the back button means the press was
// kept from the page, while the forward button counts as an ordinary press. A double click holds
// two presses and goes back twice. Left goes back only with Alt; plain or with Control it arrives
// as Left.
INSTANTIATE_TEST_SUITE_P(
    Gestures, BackGesturesOnAWindow,
    ::testing::Values(
        Gesture{"MouseBackButton", [](QWindow *w) { QTest::mouseClick(w, Qt::BackButton, {}, QPoint(20, 20)); }, 1, 0, 0},
        Gesture{"MouseBackButtonDoubleClicked",
                [](QWindow *w) { QTest::mouseDClick(w, Qt::BackButton, {}, QPoint(20, 20)); }, 2, 0, 0},
        Gesture{"AltLeft", [](QWindow *w) { QTest::keyClick(w, Qt::Key_Left, Qt::AltModifier); }, 1, 0, 0},
        Gesture{"BackKey", [](QWindow *w) { QTest::keyClick(w, Qt::Key_Back); }, 1, 0, 0},
        Gesture{"Escape", [](QWindow *w) { QTest::keyClick(w, Qt::Key_Escape); }, 1, 0, 0},
        Gesture{"PlainLeft", [](QWindow *w) { QTest::keyClick(w, Qt::Key_Left); }, 0, 1, 0},
        Gesture{"ControlLeft", [](QWindow *w) { QTest::keyClick(w, Qt::Key_Left, Qt::ControlModifier); }, 0, 1, 0},
        Gesture{"LeftMouseButton", [](QWindow *w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(20, 20)); }, 0, 0, 1},
        Gesture{"MouseForwardButton", [](QWindow *w) { QTest::mouseClick(w, Qt::ForwardButton, {}, QPoint(20, 20)); }, 0, 0,
                1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace veltrana
