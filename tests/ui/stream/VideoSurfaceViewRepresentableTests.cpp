/*
 * Checks how the host makes, updates and dismantles a video surface for a stream, with a recording
 * fake in the stream's place. make() hands the surface to the stream, which configures it and
 * keeps a shared reference; update() passes on the current track and the overlay state;
 * dismantle() ends the surface even though the stream still holds it. The tests read the fake's
 * lists and counters after each call, and follow each setShowOverlay() with an update() before
 * looking at the result.
 */
#include "VeltranaPhone/ui/stream/VideoSurfaceViewRepresentable.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

// Keeps the kind and order of events but not their codes or positions, so a press and its release
// read as "down", "up".
struct ButtonRecorder : InputEventHandler
{
    std::vector<std::string> events;
    void handleKeyEvent(bool, std::int64_t, std::int64_t) override { events.push_back("key"); }
    void handleMouseMove(std::int16_t, std::int16_t) override { events.push_back("move"); }
    void handleMouseButton(bool isDown, std::uint8_t) override { events.push_back(isDown ? "down" : "up"); }
};

// Ignores everything except addSink(), whose count shows whether an update attached the same track
// a second time.
struct NullTrack : rtc::RemoteVideoTrack
{
    [[nodiscard]] std::string id() const override { return "video"; }
    [[nodiscard]] bool enabled() const override { return true; }
    void setEnabled(bool) override {}
    [[nodiscard]] rtc::VideoCodecInfo codec() const override { return {}; }
    void addSink(rtc::VideoSink *) override { ++adds; }
    void removeSink(rtc::VideoSink *) override {}
    void requestKeyFrame() override {}
    int adds = 0;
};

// Stands in for the stream controller: keeps the attached surface and wires input as it does.
struct FakeStream
{
    // These shared references can keep a surface alive after its controller is gone, which the
    // dismantling test depends on.
    std::vector<std::shared_ptr<StreamVideoSurface>> attached;
    std::shared_ptr<rtc::RemoteVideoTrack> track;
    std::shared_ptr<ButtonRecorder> input = std::make_shared<ButtonRecorder>();

    void attachVideoView(std::shared_ptr<StreamVideoSurface> view)
    {
        // The settings go in before the surface is stored, because view is empty once it has been
        // moved into the list.
        view->configurePacing(true, 120);
        view->setPipelineDiagnosticsEnabled(true);
        view->setInputHandler(input);
        attached.push_back(std::move(view));
    }
    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const { return track; }
};

struct HostFixture
{
    // source is built from stream, so stream has to be declared first.
    std::shared_ptr<FakeStream> stream = std::make_shared<FakeStream>();
    std::shared_ptr<VideoSurfaceStreamSource> source = std::make_shared<StreamControllerVideoSource<FakeStream>>(stream);
};

TEST(VideoSurfaceViewRepresentable, MakingAttachesTheSurfaceOnceWithItsSettings)
{
    HostFixture f;
    VideoSurfaceViewRepresentable host(f.source, false);
    auto controller = host.make();
    ASSERT_EQ(f.stream->attached.size(), 1u);
    VideoSurfaceView *surface = controller->videoSurface();
    // Pacing at 120, diagnostics and the input handler are set by the fake's attachVideoView(), so
    // finding them here shows that the controller's surface is the very one that was attached.
    EXPECT_EQ(surface->renderer()->pacingFrameRate(), 120);
    EXPECT_TRUE(surface->pipelineDiagnostics()->isEnabled());
    EXPECT_EQ(surface->inputHandler(), f.stream->input);
}

TEST(VideoSurfaceViewRepresentable, OverlayReleasesTheSelectButtonAndLetsThePadDriveTheInterface)
{
    HostFixture f;
    auto track = std::make_shared<NullTrack>();
    // Set before make(), so the first update() already finds a track to attach.
    f.stream->track = track;
    VideoSurfaceViewRepresentable host(f.source, false);
    auto controller = host.make();
    host.update(*controller);
    EXPECT_FALSE(controller->controllerUserInteractionEnabled());

    // Only the press is sent. The "up" recorded below therefore comes from the overlay opening,
    // which keeps the button from staying held down in the stream.
    QKeyEvent select(QEvent::KeyPress, Qt::Key_Select, Qt::NoModifier);
    QCoreApplication::sendEvent(controller->videoSurface(), &select);
    host.setShowOverlay(true);
    host.update(*controller);
    EXPECT_TRUE(controller->controllerUserInteractionEnabled());
    EXPECT_TRUE(controller->videoSurface()->overlayVisible());
    EXPECT_EQ(f.stream->input->events, (std::vector<std::string>{"down", "up"}));

    // Read while the overlay is up, so the comparison covers just the update that hides it again.
    const std::uint64_t generation = controller->videoSurface()->renderer()->generation();
    host.setShowOverlay(false);
    host.update(*controller); // same track: nothing re-attached or flushed
    EXPECT_EQ(track->adds, 1);
    EXPECT_EQ(controller->videoSurface()->renderer()->generation(), generation);
    EXPECT_FALSE(controller->controllerUserInteractionEnabled());
}

TEST(VideoSurfaceViewRepresentable, DismantlingEndsTheSurfaceAndANewOneStartsFresh)
{
    HostFixture f;
    VideoSurfaceViewRepresentable host(f.source, false);
    auto first = host.make();
    VideoSurfaceViewRepresentable::dismantle(*first);
    EXPECT_TRUE(first->videoSurface()->renderer()->isTerminated());
    EXPECT_FALSE(first->videoSurface()->inputHandler());
    // The stream controller may still call into the old surface; it goes nowhere harmful.
    first.reset();
    // The list still owns the first surface, so this call reaches a live object although its
    // controller has been destroyed.
    f.stream->attached.front()->setVideoTrack(std::make_shared<NullTrack>());

    // The same host can make again after a dismantle: the list grows to two, and the new surface
    // takes over neither the ended state of the first nor a waiting frame.
    auto second = host.make();
    EXPECT_EQ(f.stream->attached.size(), 2u);
    EXPECT_FALSE(second->videoSurface()->renderer()->isTerminated());
    EXPECT_FALSE(second->videoSurface()->renderer()->hasWaitingFrame());
}

} // namespace
} // namespace veltrana
