#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>

#include <gtest/gtest.h>

#include <set>

namespace veltrana {
namespace {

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
};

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

    bool press(int key, QEvent::Type type = QEvent::KeyPress)
    {
        QKeyEvent event(type, key, Qt::NoModifier);
        event.setAccepted(false);
        type == QEvent::KeyPress ? keyPressEvent(&event) : keyReleaseEvent(&event);
        return event.isAccepted();
    }
    bool release(int key) { return press(key, QEvent::KeyRelease); }

    bool mouse(QEvent::Type type, QPointF at)
    {
        QMouseEvent event(type, at, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            mousePressEvent(&event);
        else if (type == QEvent::MouseMove)
            mouseMoveEvent(&event);
        else
            mouseReleaseEvent(&event);
        return event.isAccepted();
    }
};

struct ViewFixture
{
    ViewFixture() { view.setInputHandler(input); }
    std::shared_ptr<RecordedInput> input = std::make_shared<RecordedInput>();
    TestView view;
};

TEST(VideoSurfaceView, TrackAttachmentFlushesOnlyOnSwitchOrDetach)
{
    ViewFixture f;
    f.view.pipelineDiagnostics()->setEnabled(true);
    auto flushes = [&] { return f.view.pipelineDiagnostics()->snapshot().rendererFlushes; };
    auto first = std::make_shared<CountingTrack>();
    auto second = std::make_shared<CountingTrack>();
    rtc::VideoSink *sink = f.view.renderer().get();

    f.view.setVideoTrack(first);
    f.view.setVideoTrack(first);
    EXPECT_EQ(first->adds, 1);
    EXPECT_EQ(flushes(), 0);

    f.view.setVideoTrack(second); // a switch keeps the last picture
    EXPECT_EQ(first->sinks.size(), 0u);
    EXPECT_EQ(second->sinks, std::set<rtc::VideoSink *>{sink});
    EXPECT_EQ(flushes(), 1);
    EXPECT_FALSE(f.view.presenter()->takeForScene(0).clear);

    f.view.setVideoTrack(nullptr); // detaching removes it
    EXPECT_EQ(second->sinks.size(), 0u);
    EXPECT_EQ(flushes(), 2);
    EXPECT_TRUE(f.view.presenter()->takeForScene(0).clear);
    EXPECT_EQ(f.view.pipelineDiagnostics()->snapshot().rendererFailures, 0);
}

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
    EXPECT_FALSE(f.view.release(Qt::Key_Select));
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"button down 1", "button up 1"}));
}

TEST(VideoSurfaceView, WithoutAHandlerPressesAreStillConsumed)
{
    TestView view;
    EXPECT_TRUE(view.press(Qt::Key_Select));
    EXPECT_TRUE(view.remoteSelectMouseDown());
    EXPECT_TRUE(view.press(Qt::Key_B));
}

TEST(VideoSurfaceView, PointerDragsBecomeRoundedClampedMoves)
{
    ViewFixture f;
    EXPECT_TRUE(f.view.mouse(QEvent::MouseButtonPress, {100, 100}));
    EXPECT_TRUE(f.view.mouse(QEvent::MouseMove, {100.4, 100.4})); // rounds to (0, 0): nothing sent
    EXPECT_TRUE(f.view.mouse(QEvent::MouseMove, {102.9, 99.4}));  // (2.5, -1.0) from the last point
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
    f.view.touchEvent(&touch);
    EXPECT_FALSE(touch.isAccepted());
    EXPECT_FALSE(f.view.hasActiveRemoteTouch());

    EXPECT_TRUE(f.view.mouse(QEvent::MouseButtonPress, {0, 0}));
    f.view.setGamepadModeActive(true);
    EXPECT_FALSE(f.view.mouse(QEvent::MouseMove, {50, 50})); // forgets the touch
    EXPECT_FALSE(f.view.hasActiveRemoteTouch());
    f.view.setGamepadModeActive(false);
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
    f.view.press(Qt::Key_Select);
    f.view.tearDown();
    EXPECT_TRUE(track->sinks.empty());
    EXPECT_TRUE(f.view.renderer()->isTerminated());
    EXPECT_FALSE(f.view.inputHandler());
    EXPECT_FALSE(f.view.onDecodedVideoFormatChanged());
    EXPECT_EQ(f.input->events, (std::vector<std::string>{"button down 1", "button up 1"}));
    EXPECT_FALSE(formatReported);
}

} // namespace
} // namespace veltrana
