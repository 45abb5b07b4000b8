#pragma once

#include "VeltranaPhone/ui/stream/StreamingViewController.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceStreamAdapter.h"

#include <memory>

namespace veltrana {

// What the stream screen's host of the video surface needs of the GFN stream controller.
class VideoSurfaceStreamSource
{
public:
    virtual ~VideoSurfaceStreamSource() = default;
    virtual void attachVideoView(std::shared_ptr<StreamVideoSurface> view) = 0;
    [[nodiscard]] virtual std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const = 0;
};

// The stream controller itself, for any controller type with those two operations.
template <typename Controller>
class StreamControllerVideoSource final : public VideoSurfaceStreamSource
{
public:
    explicit StreamControllerVideoSource(std::shared_ptr<Controller> controller) : m_controller(std::move(controller)) {}
    void attachVideoView(std::shared_ptr<StreamVideoSurface> view) override { m_controller->attachVideoView(std::move(view)); }
    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> videoTrack() const override { return m_controller->videoTrack(); }

private:
    std::shared_ptr<Controller> m_controller;
};

// Places the video surface into the stream screen and wires it to the stream controller. The
// stream screen calls `update` whenever its overlay flag or the controller's track changes.
// Main thread.
class VideoSurfaceViewRepresentable
{
public:
    VideoSurfaceViewRepresentable(std::shared_ptr<VideoSurfaceStreamSource> streamController, bool showOverlay)
        : m_streamController(std::move(streamController)), m_showOverlay(showOverlay)
    {
    }

    void setShowOverlay(bool show) { m_showOverlay = show; }

    // A new controller and surface, attached to the stream controller once.
    [[nodiscard]] std::unique_ptr<StreamingViewController> make() const;
    void update(StreamingViewController &controller) const;
    // For good: the surface's renderer is shut down and its handlers cleared.
    static void dismantle(StreamingViewController &controller);

private:
    std::shared_ptr<VideoSurfaceStreamSource> m_streamController;
    bool m_showOverlay;
};

} // namespace veltrana
