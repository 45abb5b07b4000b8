/*
 * Feeds synthetic Qt events to a VideoSurfaceView and compares what comes out of it with an
 * expected list of text lines. Bare-view tests call the event handlers directly through TestView,
 * while the capture and lock tests put the view in a real QQuickWindow, where mouse and wheel
 * events pass through the window first. RecordedInput stands at the far end and writes keys,
 * buttons, motion and wheel into one list, so the order between different kinds of input is
 * checked too. Pointer warps and pointer locks are replaced by fakes that note the request and let
 * the test play the display server's answer by hand.
 */
#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QTest>
#include <QTouchEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace veltrana {
namespace {

// Flattens calls into one list of strings, so a single comparison covers content, count and order.
// The "device" prefix keeps mouse device calls apart from the plain move and button calls, which
// makes a call on the wrong path show up as a mismatch.
struct RecordedInput : InputEventHandler
{
    std::vector<std::string> events;
    void handleKeyEvent(bool isDown, std::int64_t usage, std::int64_t) override
    {
        events.push_back((isDown ? "key down " : "key up ") + std::to_string(usage));
    }
    void handleMouseMove(std::int16_t dx, std::int16_t dy) override
    {
        events.push_back("move " + std::to_string(dx) + "," + std::to_string(dy));
    }
    void handleMouseButton(bool isDown, std::uint8_t button) override
    {
        events.push_back((isDown ? "button down " : "button up ") + std::to_string(button));
    }
    void handleMouseDeviceMoved(float deltaX, float deltaY) override
    {
        // Deltas arrive as floats and are rounded to the nearest whole number here, so a small
        // fraction in a delta does not show in the list.
        events.push_back("device move " + std::to_string(std::lround(deltaX)) + "," + std::to_string(std::lround(deltaY)));
    }
    void handleMouseDeviceButton(bool pressed, std::uint8_t button) override
    {
        events.push_back((pressed ? "device down " : "device up ") + std::to_string(button));
    }
    // The horizontal delta is not recorded. A y of -1 is written as "wheel 3", since -1 * -3 = 3,
    // so a positive number in the list stands for a negative y.
    void handleMouseDeviceScroll(float, float y) override
    {
        // As the input sender turns it into wheel units.
        events.push_back("wheel " + std::to_string(std::lround(y * -3.0f)));
    }
};

// Keeps call counts beside the set of sinks, because a set alone would hide the same sink being
// added twice.
struct CountingTrack : rtc::RemoteVideoTrack
{
    [[nodiscard]] std::string id() const override { return "video"; }
    [[nodiscard]] bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    [[nodiscard]] rtc::VideoCodecInfo codec() const override { return {}; }
    void addSink(rtc::VideoSink *sink) override { ++adds, sinks.insert(sink); }
    void removeSink(rtc::VideoSink *sink) override { ++removes, sinks.erase(sink); }
    void requestKeyFrame() override {}
    int adds = 0;
    int removes = 0;
    std::set<rtc::VideoSink *> sinks;
};

// The view's event handlers, reachable from the tests.
struct TestView : VideoSurfaceView
{
    using VideoSurfaceView::keyPressEvent;
    using VideoSurfaceView::keyReleaseEvent;
    using VideoSurfaceView::mouseMoveEvent;
    using VideoSurfaceView::mousePressEvent;
    using VideoSurfaceView::mouseReleaseEvent;
    using VideoSurfaceView::touchEvent;

    void loseFocus()
    {
        // The event is handed straight to the handler, so the view needs no window and no real
        // focus.
        QFocusEvent event(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        focusOutEvent(&event);
    }

    bool press(int key, QEvent::Type type = QEvent::KeyPress)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        // Qt events start out accepted. Clearing the flag first makes a true result mean that the
        // handler accepted the key itself.
        event.setAccepted(false);
        type == QEvent::KeyPress ? keyPressEvent(&event) : keyReleaseEvent(&event);
        return event.isAccepted();
    }
    bool release(int key) { return press(key, QEvent::KeyRelease); }

    bool mouse(QEvent::Type type, QPointF at)
    {
        // Qt wants the button that caused the event and then the buttons still down after it: a
        // move has no causing button, and a release leaves none down. The same point serves as
        // local, scene and global position.
        QMouseEvent event(type, at, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            mousePressEvent(&event);
        else if (type == QEvent::MouseMove)
            mouseMoveEvent(&event);
        else
            mouseReleaseEvent(&event);
        // The accepted flag is not cleared beforehand here, so false means that the handler
        // ignored the event.
        return event.isAccepted();
    }
};

struct ViewFixture
{
    // The handler outlives the view: members are destroyed in reverse order, and input is declared
    // before view.
    ViewFixture() { view.setInputHandler(input); }
    std::shared_ptr<RecordedInput> input = std::make_shared<RecordedInput>();
    TestView view;
};

TEST(VideoSurfaceView, TrackAttachmentFlushesOnlyOnSwitchOrDetach)
{
    ViewFixture f;
    f.view.pipelineDiagnostics()->setEnabled(true);
    // Takes a new snapshot on each call, so the count is current at the point of the check.
    auto flushes = [&] { return f.view.pipelineDiagnostics()->snapshot().rendererFlushes; };
    auto first = std::make_shared<CountingTrack>();
    auto second = std::make_shared<CountingTrack>();
    rtc::VideoSink *sink = f.view.renderer().get();

    f.view.setVideoTrack(first);
    // Setting the same track again must change nothing: one addSink call and no flush.
    f.view.setVideoTrack(first);
    EXPECT_EQ(first->adds, 1);
    EXPECT_EQ(flushes(), 0);

    f.view.setVideoTrack(second); // a switch keeps the last picture
    EXPECT_EQ(first->sinks.size(), 0u);
    EXPECT_EQ(second->sinks, std::set<rtc::VideoSink *>{sink});
    EXPECT_EQ(flushes(), 1);
    // Both a switch and a detach flush the renderer, but only the detach asks the scene to clear.
    // The clear flag is therefore what tells the two apart, not the flush count.
    EXPECT_FALSE(f.view.presenter()->takeForScene(0).clear);

    f.view.setVideoTrack(nullptr); // detaching removes it
    EXPECT_EQ(second->sinks.size(), 0u);
    EXPECT_EQ(flushes(), 2);
    EXPECT_TRUE(f.view.presenter()->takeForScene(0).clear);
    EXPECT_EQ(f.view.pipelineDiagnostics()->snapshot().rendererFailures, 0);
}

// Keys reach the handler as USB HID usages: A is 4 and Escape is 41. The list holds no entry for
// the two menu keys, which go to the menu handler instead.
TEST(VideoSurfaceView, PressesBecomeKeysButtonsOrTheMenu)
{
    ViewFixture f;
    int menuPresses = 0;
    f.view.setMenuPressHandler([&] { ++menuPresses; });

    EXPECT_TRUE(f.view.press(Qt::Key_Menu));
    EXPECT_TRUE(f.view.press(Qt::Key_MediaTogglePlayPause));
    EXPECT_FALSE(f.view.release(Qt::Key_Menu)); // no action on release
    EXPECT_EQ(menuPresses, 2);

    EXPECT_TRUE(f.view.press(Qt::Key_Select)); // mouse mode: the primary button
    EXPECT_TRUE(f.view.release(Qt::Key_Select));
    EXPECT_TRUE(f.view.press(Qt::Key_A));
    EXPECT_TRUE(f.view.release(Qt::Key_A));

    // With the overlay shown, Select no longer stands for the mouse button and is left unaccepted,
    // while Escape still goes out as a key.
    f.view.setOverlayVisible(true);
    EXPECT_FALSE(f.view.press(Qt::Key_Select)); // no key of its own: passed on
    EXPECT_TRUE(f.view.press(Qt::Key_Escape));
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"button down 1", "button up 1", "key down 4",
                                                         "key up 4", "key down 41"}));
}

TEST(VideoSurfaceView, ResettingTheTouchReleasesAHeldSelectOnce)
{
    ViewFixture f;
    f.view.press(Qt::Key_Select);
    f.view.setOverlayVisible(true);
    f.view.resetRemoteTouch();
    // The button was already let go by one of the two calls above, so the real key release finds
    // nothing held: it is not accepted and adds no second "button up 1".
    EXPECT_FALSE(f.view.release(Qt::Key_Select));
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"button down 1", "button up 1"}));
}

// Switching away (Alt+Tab, the window minimised) takes the keyboard before the held keys come up:
// the game hears them released then, once, and a key released before is not released again.
TEST(VideoSurfaceView, LosingTheFocusReleasesWhatIsHeldOnce)
{
    ViewFixture f;
    f.view.press(Qt::Key_W);
    f.view.press(Qt::Key_A);
    f.view.release(Qt::Key_A);
    f.view.press(Qt::Key_Select);
    f.view.loseFocus();
    f.view.loseFocus();
    // W (26) and the Select button were still down and are released by the first focus loss, the
    // key before the button. A (4) had come up earlier and appears once. The second focus loss
    // adds nothing.
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"key down 26", "key down 4", "key up 4", "button down 1",
                                                         "key up 26", "button up 1"}));
}

TEST(VideoSurfaceView, WithoutAHandlerPressesAreStillConsumed)
{
    // A bare view without the fixture, so no input handler was ever set. The held state of Select
    // is tracked all the same.
    TestView view;
    EXPECT_TRUE(view.press(Qt::Key_Select));
    EXPECT_TRUE(view.remoteSelectMouseDown());
    EXPECT_TRUE(view.press(Qt::Key_B));
}

// A plain drag moves the pointer without pressing anything, so the list holds moves and no button
// entries. The press only sets the starting point, and the release at (0, 0) ends the touch
// without sending the jump to that point.
TEST(VideoSurfaceView, PointerDragsBecomeRoundedClampedMoves)
{
    ViewFixture f;
    EXPECT_TRUE(f.view.mouse(QEvent::MouseButtonPress, {100, 100}));
    EXPECT_TRUE(f.view.mouse(QEvent::MouseMove, {100.4, 100.4})); // rounds to (0, 0): nothing sent
    EXPECT_TRUE(f.view.mouse(QEvent::MouseMove, {102.9, 99.4}));  // (2.5, -1.0) from the last point
    // The step is 40000 to the right and 40000 up. Both are cut to the 16-bit range, which gives
    // 32767 and -32768 instead of wrapping round.
    EXPECT_TRUE(f.view.mouse(QEvent::MouseMove, {40102.9, -39900.6}));
    EXPECT_TRUE(f.view.mouse(QEvent::MouseButtonRelease, {0, 0}));
    EXPECT_FALSE(f.view.hasActiveRemoteTouch());
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"move 3,-1", "move 32767,-32768"}));
}

TEST(VideoSurfaceView, GamepadModeAndFingersNeverMoveThePointer)
{
    ViewFixture f;
    QPointingDevice touchScreen(QStringLiteral("screen"), 7, QInputDevice::DeviceType::TouchScreen,
                                QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 5, 0);
    QTouchEvent touch(QEvent::TouchBegin, &touchScreen, Qt::NoModifier,
                      {QEventPoint(1, QEventPoint::Pressed, {10, 10}, {10, 10})});
    // A finger on a touch screen is left unaccepted and starts no remote touch, unlike the mouse
    // press further down.
    f.view.touchEvent(&touch);
    EXPECT_FALSE(touch.isAccepted());
    EXPECT_FALSE(f.view.hasActiveRemoteTouch());

    EXPECT_TRUE(f.view.mouse(QEvent::MouseButtonPress, {0, 0}));
    // The mode is switched in the middle of a drag. The next move is refused, and by then the
    // touch has been forgotten.
    f.view.setGamepadModeActive(true);
    EXPECT_FALSE(f.view.mouse(QEvent::MouseMove, {50, 50})); // forgets the touch
    EXPECT_FALSE(f.view.hasActiveRemoteTouch());
    f.view.setGamepadModeActive(false);
    // Leaving gamepad mode does not revive the old drag. Without a new press this move has no
    // starting point, so it is refused rather than sent as a jump.
    EXPECT_FALSE(f.view.mouse(QEvent::MouseMove, {60, 60}));
    EXPECT_TRUE(f.input->events.empty());
}

TEST(VideoSurfaceView, TearDownShutsTheRendererAndDropsEveryHandler)
{
    ViewFixture f;
    auto track = std::make_shared<CountingTrack>();
    bool formatReported = false;
    f.view.setOnDecodedVideoFormatChanged([&](const DecodedVideoFormat &) { formatReported = true; });
    f.view.setVideoTrack(track);
    // Leaves a button held, so that tearDown() has something to release. The release must go out
    // before the handler is dropped, or "button up 1" would not be recorded.
    f.view.press(Qt::Key_Select);
    f.view.tearDown();
    EXPECT_TRUE(track->sinks.empty());
    EXPECT_TRUE(f.view.renderer()->isTerminated());
    EXPECT_FALSE(f.view.inputHandler());
    EXPECT_FALSE(f.view.onDecodedVideoFormatChanged());
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"button down 1", "button up 1"}));
    EXPECT_FALSE(formatReported);
}

// A stream window with the view filling it, and the pointer warps it asks for.
struct CaptureFixture
{
    // The warp callback only records the target and moves nothing. A test that expects a warp has
    // to send the mouse move that a real warp would cause.
    CaptureFixture()
    {
        window.resize(400, 300);
        view = new VideoSurfaceView(window.contentItem());
        // With a 400 by 300 view, the middle that the warps aim at is (200, 150).
        view->setSize(QSizeF(400, 300));
        view->setInputHandler(input);
        view->pointerCapture().setWarp([this](QWindow &, QPoint to) { warps.push_back(to); });
        window.show();
        QCoreApplication::processEvents();
    }
    // The window is declared first and so destroyed last, which means its view outlives input and
    // warps. Tearing down here happens while both still exist, as the warp callback writes into
    // warps.
    ~CaptureFixture() { view->tearDown(); }

    void key(int key, Qt::KeyboardModifiers modifiers, QEvent::Type type = QEvent::KeyPress)
    {
        QKeyEvent event(type, key, modifiers);
        // Goes directly to the view, so these keys work even where the window never gets keyboard
        // focus.
        QCoreApplication::sendEvent(view, &event);
    }
    // The angle is in Qt's units, where 120 is one notch. The event goes to the window and reaches
    // the view because the point lies over it.
    void wheel(int angle)
    {
        QWheelEvent event(QPointF(200, 150), window.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &event);
    }
    [[nodiscard]] static bool cursorHidden()
    {
        // The override cursor belongs to the whole application and is null when none is set, hence
        // the check before its shape is read.
        return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor;
    }
    // Hands over the recorded lines and leaves the list empty, so the next expectation covers only
    // what happened since.
    [[nodiscard]] std::vector<std::string> take() { return std::exchange(input->events, {}); }

    QQuickWindow window;
    VideoSurfaceView *view = nullptr; // owned by the window's content item
    std::shared_ptr<RecordedInput> input = std::make_shared<RecordedInput>();
    std::vector<QPoint> warps;
};

using Events = std::vector<std::string>;

TEST(VideoSurfaceViewPointerCapture, AClickCapturesAndTheMouseReportsAsADevice)
{
    CaptureFixture f;
    // The right button is device button 3, while left is 1 and middle is 2.
    QTest::mousePress(&f.window, Qt::RightButton, Qt::NoModifier, QPoint(50, 60));
    ASSERT_TRUE(f.view->pointerCaptured());
    EXPECT_TRUE(f.cursorHidden());
    EXPECT_EQ(f.warps, (std::vector<QPoint>{QPoint(200, 150)})) << "the pointer is put in the middle at once";
    EXPECT_EQ(f.take(), (Events{"device down 3"})) << "the click that captures reaches the game";

    // Measured from the click at (50, 60), this is 2 right and 1 down, sent as 2,-1. The echo that
    // follows only moves the reference point to the middle. Counting it as motion would throw the
    // game's view by 148 and 89.
    QTest::mouseMove(&f.window, QPoint(52, 61)); // on its way before the warp: from where it was
    QTest::mouseMove(&f.window, QPoint(200, 150)); // the warp's echo
    QTest::mouseMove(&f.window, QPoint(230, 170));
    EXPECT_EQ(f.take(), (Events{"device move 2,-1", "device move 30,-20"})) << "a mouse device counts y upwards";
    // A quarter of the window is 100 by 75, and the pointer is only 30 and 20 away from the
    // middle.
    EXPECT_EQ(f.warps.size(), 1u) << "within a quarter of the window the pointer stays where it is";

    // Straying far: back to the middle, so motion goes on however far the mouse goes.
    QTest::mouseMove(&f.window, QPoint(320, 170));
    // At x = 320 the pointer is 120 from the middle, past the limit of 100, so a second warp is
    // asked for. The motion itself still counts: 320 - 230 = 90. After the echo, 190 - 200 gives
    // -10.
    ASSERT_EQ(f.warps.size(), 2u);
    QTest::mouseMove(&f.window, QPoint(200, 150));
    QTest::mouseMove(&f.window, QPoint(190, 150));
    QTest::mouseRelease(&f.window, Qt::RightButton, Qt::NoModifier, QPoint(190, 150));
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        QTest::mousePress(&f.window, button, Qt::NoModifier, QPoint(190, 150));
        QTest::mouseRelease(&f.window, button, Qt::NoModifier, QPoint(190, 150));
    }
    f.wheel(120);  // one notch away from the user: up the page
    f.wheel(-60);  // half notches add up in thirds
    // A third of a notch is 40. The first -60 is -1.5 thirds, so -1 goes out and -0.5 is kept; the
    // second makes -2 in full. The later 15 is less than one third and sends nothing.
    f.wheel(-60);
    f.wheel(15);   // a fine wheel's step waits for the rest
    EXPECT_EQ(f.take(), (Events{"device move 90,0", "device move -10,0", "device up 3", "device down 1",
                                "device up 1", "device down 2", "device up 2", "wheel 3", "wheel -1", "wheel -2"}));
}

TEST(VideoSurfaceViewPointerCapture, CtrlAltTheMenuAndTheOverlayGiveThePointerBack)
{
    CaptureFixture f;
    int menuPresses = 0;
    f.view->setMenuPressHandler([&] { ++menuPresses; });

    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_TRUE(f.view->pointerCaptured());
    f.key(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(f.view->pointerCaptured()) << "Control alone is the game's";
    // Alt arrives while Control is down, which completes the combination. The capture ends before
    // Alt is forwarded, so "device up 1" comes ahead of "key down 226". Control and Alt are usages
    // 224 and 226.
    f.key(Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(f.view->pointerCaptured());
    EXPECT_FALSE(f.cursorHidden());
    // The held button is let go, so nothing stays down in the game; the keys still went through.
    EXPECT_EQ(f.take(), (Events{"device down 1", "key down 224", "device up 1", "key down 226"}));
    // The real release comes after the button was already let go for the game, so it must not send
    // a second one.
    QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(&f.window, QPoint(220, 150));
    EXPECT_EQ(f.take(), (Events{})) << "released: the mouse is the desktop's again";

    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_TRUE(f.view->pointerCaptured());
    // One key press does both things here: it ends the capture and calls the menu handler.
    f.key(Qt::Key_Menu, Qt::NoModifier);
    EXPECT_FALSE(f.view->pointerCaptured()) << "the pause menu wants the pointer";
    EXPECT_EQ(menuPresses, 1);

    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_TRUE(f.view->pointerCaptured());
    f.view->setOverlayVisible(true);
    EXPECT_FALSE(f.view->pointerCaptured());
    (void)f.take();
    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_FALSE(f.view->pointerCaptured()) << "a click on the overlay is the overlay's";
    EXPECT_EQ(f.take(), (Events{}));
}

TEST(VideoSurfaceViewPointerCapture, WithoutWarpingThePointerIsFollowedOverTheWindow)
{
    CaptureFixture f;
    // An empty function means that the pointer cannot be warped, so motion has to be taken from
    // the difference between window positions.
    f.view->pointerCapture().setWarp({}); // as on Wayland
    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    ASSERT_TRUE(f.view->pointerCaptured());
    EXPECT_TRUE(f.cursorHidden());
    QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(&f.window, QPoint(390, 100)); // far from the middle: not put back
    // Leaving the window drops the last known point. The re-entry at (10, 100) only sets a new
    // one; without that, a jump of -380 would be sent. The next move is measured from there: 5
    // right and 4 down, sent as 5,-4.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&f.window, &leave);
    QTest::mouseMove(&f.window, QPoint(10, 100)); // came back in elsewhere: no jump
    QTest::mouseMove(&f.window, QPoint(15, 104));
    EXPECT_TRUE(f.warps.empty());
    EXPECT_EQ(f.take(), (Events{"device down 1", "device up 1", "device move 290,0", "device move 5,-4"}));
}

TEST(VideoSurfaceViewPointerCapture, OnlyARealMouseWithSomeoneToTellIsCaptured)
{
    CaptureFixture f;
    // QTest's mouse calls send events as the ordinary mouse, so the event is built by hand to
    // carry a touchpad as its device.
    QPointingDevice touchpad(QStringLiteral("pad"), 8, QInputDevice::DeviceType::TouchPad,
                             QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2, 0);
    QMouseEvent fromTouchpad(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(100, 100),
                             f.window.mapToGlobal(QPointF(100, 100)), Qt::LeftButton, Qt::LeftButton,
                             Qt::NoModifier, &touchpad);
    QCoreApplication::sendEvent(&f.window, &fromTouchpad);
    EXPECT_FALSE(f.view->pointerCaptured()) << "a touchpad keeps following the finger";
    // The press is not lost: it starts an ordinary drag, which is reset below so that it does not
    // reach into the next case.
    EXPECT_TRUE(f.view->hasActiveRemoteTouch());
    f.view->resetRemoteTouch();

    f.view->setInputHandler(std::weak_ptr<InputEventHandler>());
    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_FALSE(f.view->pointerCaptured()) << "no stream input to give the mouse to";
    QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));

    f.view->setInputHandler(f.input);
    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_TRUE(f.view->pointerCaptured());
    // Taking the handler away must end a running capture at once, or the pointer would stay hidden
    // with nobody receiving its motion.
    f.view->setInputHandler(std::weak_ptr<InputEventHandler>()); // the stream's input ended
    EXPECT_FALSE(f.view->pointerCaptured());
}

// A display server's pointer lock, driven by the test: it says what the capture asked of it and
// sends the motion and the unlocking a compositor would.
struct FakePointerLock : PointerLock
{
    // Inside this struct, Events is the callback type of PointerLock, not the list of strings
    // declared above. A refused attempt still counts in locks, but it stores no callbacks and
    // leaves held false.
    bool lock(QWindow &window, Events events) override
    {
        ++locks;
        lockedWindow = &window;
        if (refuse)
            return false;
        m_events = std::move(events);
        held = true;
        return true;
    }
    void unlock() override
    {
        // Counts only when a lock was held, so repeated calls do not raise unlocks. m_events is
        // kept, since this can be called from inside one of its own callbacks.
        if (std::exchange(held, false))
            ++unlocks;
    }
    void move(double dx, double dy) const
    {
        if (held)
            m_events.moved(dx, dy);
    }
    // Leaves held set, as it only reports the loss. The capture answers by calling unlock(), and
    // that is what clears held and raises the count.
    void compositorUnlocks() const
    {
        if (held)
            m_events.unlocked();
    }

    bool refuse = false;
    bool held = false;
    int locks = 0;
    int unlocks = 0;
    QWindow *lockedWindow = nullptr;

private:
    Events m_events;
};

struct LockFixture : CaptureFixture
{
    LockFixture()
    {
        auto owned = std::make_unique<FakePointerLock>();
        // The plain pointer is taken before ownership moves to the capture, so the test can go on
        // driving the fake.
        lock = owned.get();
        view->pointerCapture().setWarp({}); // as on Wayland
        view->pointerCapture().setPointerLock(std::move(owned));
    }
    // Starts a capture and leaves no button held, which is why it records "device down 1" followed
    // by "device up 1".
    void click(QPoint at = QPoint(200, 150))
    {
        QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, at);
    }
    FakePointerLock *lock = nullptr; // owned by the capture
};

TEST(VideoSurfaceViewPointerLock, TheLocksRawMotionReachesTheGameInWholePixels)
{
    LockFixture f;
    f.click();
    ASSERT_TRUE(f.view->pointerCaptured());
    EXPECT_TRUE(f.view->pointerCapture().isLocked());
    EXPECT_EQ(f.lock->lockedWindow, &f.window);
    EXPECT_TRUE(f.cursorHidden());
    EXPECT_EQ(f.take(), (Events{"device down 1", "device up 1"}));

    QTest::mouseMove(&f.window, QPoint(260, 190));
    EXPECT_EQ(f.take(), (Events{})) << "the pointer's position counts for nothing while the lock reports motion";

    struct Step
    {
        double dx, dy;
        Events expected;
    };
    // The rows depend on each other: they run in order on one capture, and the fraction left by
    // one is added to the next. Whole pixels are cut towards zero, so -0.9 sends nothing and -1.1
    // sends -1. Moving or inserting a row changes what later rows expect.
    const Step steps[] = {
        {3.0, -2.0, {"device move 3,2"}},        // y turned upwards, as a mouse device counts
        {0.4, 0.4, {}},                          // fractions wait ...
        {0.4, 0.4, {}},
        {0.4, 0.4, {"device move 1,-1"}},        // ... and add up: 1.2 sends 1, 0.2 stays
        {-1.1, -0.1, {}},                        // 0.2 - 1.1 = -0.9: nothing whole either way
        {-0.2, 0.0, {"device move -1,0"}},       // -0.9 - 0.2 = -1.1
        {1e6, -1e6, {"device move 32767,32767"}}, // a wild report is held to what the game takes
        {std::nan(""), 1.0, {}},                  // and a broken one is dropped
    };
    for (const Step &step : steps) {
        // A report with one broken axis is dropped whole. In the last row y is a valid 1.0, which
        // would otherwise have been sent as a whole pixel.
        f.lock->move(step.dx, step.dy);
        EXPECT_EQ(f.take(), step.expected) << "after " << step.dx << "," << step.dy;
    }
    // Buttons and the wheel still come through the window as on X11.
    QTest::mousePress(&f.window, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    f.wheel(120);
    EXPECT_EQ(f.take(), (Events{"device down 3", "wheel 3"}));
}

TEST(VideoSurfaceViewPointerLock, EveryWayOutEndsTheLock)
{
    LockFixture f;
    f.click();
    ASSERT_TRUE(f.view->pointerCapture().isLocked());
    f.key(Qt::Key_Control, Qt::ControlModifier);
    f.key(Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(f.view->pointerCaptured());
    EXPECT_EQ(f.lock->unlocks, 1) << "Ctrl+Alt gives the pointer back to the desktop";
    EXPECT_FALSE(f.cursorHidden());
    (void)f.take();
    f.lock->move(5, 5);
    EXPECT_EQ(f.take(), (Events{}));

    // The compositor ends it (another window took the pointer): the held button is let go.
    QTest::mousePress(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    ASSERT_EQ(f.lock->locks, 2) << "the next click locks again";
    f.lock->compositorUnlocks();
    EXPECT_FALSE(f.view->pointerCaptured());
    // The capture calls unlock() even when the compositor ended the lock, so this loss counts like
    // the first one.
    EXPECT_EQ(f.lock->unlocks, 2);
    EXPECT_EQ(f.take(), (Events{"device down 1", "device up 1"}));
    QTest::mouseRelease(&f.window, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));

    f.click();
    ASSERT_TRUE(f.view->pointerCapture().isLocked());
    f.view->setOverlayVisible(true);
    EXPECT_EQ(f.lock->unlocks, 3) << "the overlay wants the pointer";
    // The overlay has to be hidden again, because a click while it is shown does not capture.
    f.view->setOverlayVisible(false);

    f.click();
    ASSERT_TRUE(f.view->pointerCapture().isLocked());
    f.view->pointerCapture().setPointerLock(nullptr);
    EXPECT_EQ(f.lock->unlocks, 4) << "a lock is ended before it is replaced";
}

TEST(VideoSurfaceViewPointerLock, ARefusedLockFollowsThePointerOverTheWindow)
{
    LockFixture f;
    // The capture goes ahead without the lock and falls back to window positions. From (100, 100)
    // to (130, 90) is 30 right and 10 up, sent as 30,10.
    f.lock->refuse = true;
    f.click(QPoint(100, 100));
    ASSERT_TRUE(f.view->pointerCaptured());
    EXPECT_FALSE(f.view->pointerCapture().isLocked());
    QTest::mouseMove(&f.window, QPoint(130, 90));
    EXPECT_EQ(f.take(), (Events{"device down 1", "device up 1", "device move 30,10"}));
    f.view->releasePointer();
    EXPECT_EQ(f.lock->unlocks, 0) << "nothing was locked";
}

// An overlay control that records the keys it gets.
struct KeyRecorder : QQuickItem
{
    explicit KeyRecorder(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemIsFocusScope); }
    void keyPressEvent(QKeyEvent *event) override
    {
        keys.push_back(event->key());
        // Accepting the key stops Qt Quick from passing it on to the parent items.
        event->accept();
    }
    std::vector<int> keys;
};

TEST(VideoSurfaceViewPointerCapture, PadButtonsDriveTheShownOverlayAsKeys)
{
    CaptureFixture f;
    auto *overlay = new KeyRecorder(f.window.contentItem());
    overlay->forceActiveFocus();
    // Four bits are set but three keys are expected from them: X has no key in the overlay.
    const std::uint16_t pressed = 0x0001 /* d-pad up */ | 0x0008 /* right */ | 0x1000 /* A */ | 0x4000 /* X */;

    f.view->navigateWithController(pressed);
    EXPECT_TRUE(overlay->keys.empty()) << "a hidden overlay leaves the pad to the game";
    f.view->setOverlayVisible(true);
    // The keys go to the item with active focus. On a platform that does not activate the test
    // window there is none, so the rest is skipped rather than failed.
    if (!overlay->hasActiveFocus())
        GTEST_SKIP() << "the window holds no focus here";
    f.view->navigateWithController(pressed);
    f.view->navigateWithController(0x2000 /* B */);
    EXPECT_EQ(overlay->keys, (std::vector<int>{Qt::Key_Up, Qt::Key_Right, Qt::Key_Return, Qt::Key_Escape}));
    EXPECT_TRUE(f.input->events.empty()) << "the game got the menu's keys";
}

} // namespace
} // namespace veltrana
