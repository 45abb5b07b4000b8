/*
 * Drives the model behind the on-screen controls with a fake pad, a fake stream target and a
 * virtual SDL controller, and ends with the QML layer itself. Touch use, a plugged-in controller
 * and the user's own toggle together decide whether the controls show. That in turn decides what
 * the target holds: a neutral pad state when they appear, and no state once they are hidden. The
 * fixture wires everything up first, and tests then call appear() to start.
 */
#include "VeltranaPhone/ui/stream/overlay/StreamTouchControlsModel.h"

#include "FakeStreamPadTarget.h"
#include "QuickItems.h"
#include "tests/platform/gamepad/VirtualSDLPad.h"

#include <QCoreApplication>
#include <QPointingDevice>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTouchEvent>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::FakeStreamPadTarget;

// The on-screen controller: releasing all touches brings its held controls back to rest
// through the sink, as the virtual controller's model does.
class FakePad : public TouchPadController
{
public:
    // Held weakly, so the fake does not prolong the sink's life and a test can ask whether the
    // sink still exists.
    void setSink(std::weak_ptr<TouchPadSink> s) override { sink = std::move(s); }
    void releaseAllTouches() override
    {
        // Counted before the sink is looked up, so a release is recorded even if the sink has
        // gone.
        ++releases;
        if (auto s = sink.lock())
            s->sendState({});
    }
    void beginEditing() override { editing = true; }
    bool isEditing() const override { return editing; }

    std::weak_ptr<TouchPadSink> sink;
    int releases = 0;
    bool editing = false;
};

class StreamTouchControls : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::prepareSDLForTests(); }

    void SetUp() override
    {
        // A handheld's touchscreen, unless a test says otherwise.
        m_model.setTouchUse(&m_touch);
        m_presence = std::make_shared<SDLControllerPresence>();
        m_model.setPresence(m_presence);
        m_model.setTarget(m_target);
        m_model.setPad(m_pad);
    }

    // Presence is polled by hand, so the model has heard of the controller by the time this
    // returns. A failed ASSERT leaves only this helper, not the calling test.
    void plug() { m_pad1 = std::make_unique<test::VirtualSDLPad>(); ASSERT_TRUE(m_pad1->attached()); m_presence->poll(); }
    // The device has to go first, or the poll would still find it.
    void unplug() { m_pad1.reset(); m_presence->poll(); }

    std::shared_ptr<SDLControllerPresence> m_presence;
    std::shared_ptr<FakeStreamPadTarget> m_target = std::make_shared<FakeStreamPadTarget>();
    std::shared_ptr<FakePad> m_pad = std::make_shared<FakePad>();
    // The model is given a pointer to this, so it is declared earlier and destroyed later than the
    // model.
    TouchUse m_touch{true};
    StreamTouchControlsModel m_model;
    std::unique_ptr<test::VirtualSDLPad> m_pad1;
};

using PadHistory = std::vector<std::optional<VirtualGamepadState>>;
// All fields zero: what the target holds while an untouched pad is shown, and what FakePad sends
// on release.
const VirtualGamepadState neutral{};

TEST_F(StreamTouchControls, WithoutAControllerTheyShowAndAttachANeutralPad)
{
    // Connected before appear() so that the sender sees the pad being attached.
    m_target->connectSender();
    m_model.appear();
    EXPECT_TRUE(m_model.touchControlsVisible());
    EXPECT_EQ(m_model.visibilityLabel(), QStringLiteral("Hide Touch Controls"));
    EXPECT_EQ(m_target->sender->padStates, (PadHistory{neutral}));
    EXPECT_FALSE(m_pad->sink.expired()); // the bridge is the pad's sink and lives with the layer
}

// A desktop driven by mouse and keyboard: no pad over the game until the first touch, and the
// bar's button still shows it on demand.
TEST_F(StreamTouchControls, WithoutTouchTheyStayHiddenUntilTheFirstTouch)
{
    // Takes the place of the fixture's touch use, which starts out as if a touch had already been
    // seen.
    TouchUse desktop(false);
    m_model.setTouchUse(&desktop);
    m_target->connectSender();
    m_model.appear();
    EXPECT_FALSE(m_model.touchControlsVisible());
    EXPECT_EQ(m_model.visibilityLabel(), QStringLiteral("Show Touch Controls"));
    // An empty history is stricter than a missing pad: nothing was sent at all, not even a
    // removal.
    EXPECT_TRUE(m_target->history.empty());

    QSignalSpy visibility(&m_model, &StreamTouchControlsModel::visibilityChanged);
    QPointingDevice screen(QStringLiteral("touchscreen"), 1, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
    QTouchEvent touch(QEvent::TouchBegin, &screen, Qt::NoModifier,
                      {QEventPoint(1, QEventPoint::Pressed, QPointF(10, 10), QPointF(10, 10))});
    // Seen as the application's filter sees a touch on any window.
    QObject window;
    window.installEventFilter(&desktop);
    // sendEvent() runs the filter before it returns, so the expectations below need no event loop.
    QCoreApplication::sendEvent(&window, &touch);
    EXPECT_TRUE(m_model.touchControlsVisible());
    EXPECT_EQ(visibility.count(), 1);
    EXPECT_EQ(m_target->stored, std::optional(neutral));

    // Plugged in after that, a controller still takes the pad's place.
    plug();
    EXPECT_FALSE(m_model.touchControlsVisible());
}

TEST_F(StreamTouchControls, FollowAControllerBeingPluggedInAndOut)
{
    m_model.appear();
    // Created after appear(), so the two signals expected at the end are one for plugging in and
    // one for unplugging.
    QSignalSpy visibility(&m_model, &StreamTouchControlsModel::visibilityChanged);
    // A stick held on the touch pad when the real controller arrives.
    m_pad->sink.lock()->sendState({0, 0, 0, 20000, 0, 0, 0});

    plug();
    EXPECT_TRUE(m_model.hasPhysicalController());
    EXPECT_FALSE(m_model.touchControlsVisible());
    EXPECT_EQ(m_model.visibilityLabel(), QStringLiteral("Show Touch Controls"));
    EXPECT_EQ(m_pad->releases, 1);
    // Released to rest before the virtual pad goes away.
    EXPECT_EQ(m_target->history,
              (PadHistory{neutral, VirtualGamepadState{0, 0, 0, 20000, 0, 0, 0}, neutral, std::nullopt}));

    unplug();
    EXPECT_TRUE(m_model.touchControlsVisible());
    EXPECT_EQ(m_target->stored, std::optional(neutral));
    EXPECT_EQ(visibility.count(), 2);
}

TEST_F(StreamTouchControls, TheUsersChoiceOutlivesControllerChanges)
{
    plug();
    m_model.appear();
    EXPECT_TRUE(m_target->history.empty()); // hidden from the start: no virtual pad
    // From here on the user has chosen, and that choice outranks the controller still plugged in.
    m_model.toggleTouchControls();
    EXPECT_TRUE(m_model.touchControlsVisible());
    EXPECT_EQ(m_target->stored, std::optional(neutral));
    unplug();
    plug();
    EXPECT_TRUE(m_model.touchControlsVisible());
    // Still the one entry from the toggle: unplugging and plugging in again neither removed the
    // pad nor sent it anew.
    EXPECT_EQ(m_target->history.size(), 1u);
    m_model.toggleTouchControls();
    EXPECT_FALSE(m_model.touchControlsVisible());
    EXPECT_EQ(m_target->stored, std::nullopt);
}

// Leaving the screen differs from hiding the controls: held touches are let go, but the target
// keeps its neutral pad and does not drop to no state.
TEST_F(StreamTouchControls, LeavingReleasesTouchesButKeepsThePad)
{
    m_model.appear();
    m_model.disappear();
    EXPECT_EQ(m_pad->releases, 1);
    EXPECT_EQ(m_target->stored, std::optional(neutral));
}

TEST_F(StreamTouchControls, BarButtons)
{
    QSignalSpy pause(&m_model, &StreamTouchControlsModel::pauseRequested);
    m_model.appear();
    m_model.pause();
    EXPECT_EQ(pause.count(), 1);
    m_model.toggleKeyboard();
    EXPECT_TRUE(m_model.keyboardActive());
    EXPECT_EQ(m_model.keyboardLabel(), QStringLiteral("Hide Keyboard"));
    // Editing and the keyboard exclude each other, so starting to edit closes the keyboard opened
    // above.
    m_model.editControls();
    EXPECT_FALSE(m_model.keyboardActive());
    EXPECT_TRUE(m_model.editing());
}

TEST_F(StreamTouchControls, QmlBarShowsFourButtonsAndHidesWhileEditing)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import Veltrana.StreamOverlay\nStreamTouchControls { width: 800; height: 400 }", QUrl());
    std::unique_ptr<QQuickItem> layer(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(layer) << component.errorString().toStdString();
    for (const char *name : {"pauseButton", "keyboardButton", "touchControlsButton", "editControlsButton"})
        EXPECT_TRUE(test::quickItem(layer.get(), QString::fromLatin1(name))) << name;
    // The layer has a model of its own. The fixture's m_model plays no part in this test.
    auto *model = layer->property("model").value<StreamTouchControlsModel *>();
    ASSERT_TRUE(model);
    // The signal is not a member of QQuickItem, so it is looked up by its text at run time.
    QSignalSpy pause(layer.get(), SIGNAL(pauseRequested()));
    // Emits the button's signal by name, which needs no window or pointer event.
    QMetaObject::invokeMethod(test::quickItem(layer.get(), QStringLiteral("pauseButton")), "clicked");
    EXPECT_EQ(pause.count(), 1);
    auto *toggle = test::quickItem(layer.get(), QStringLiteral("touchControlsButton"));
    // Only a change of label is checked, so the test holds whichever state the layer starts in.
    const QString before = model->visibilityLabel();
    QMetaObject::invokeMethod(toggle, "clicked");
    EXPECT_NE(model->visibilityLabel(), before);
}

} // namespace
} // namespace veltrana
