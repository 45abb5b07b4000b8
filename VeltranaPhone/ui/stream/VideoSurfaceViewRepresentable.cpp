/*
 * Creates the video surface with its controller, hands the stream an adapter to it, and on each
 * update pushes in the current track and overlay flag.
 */
#include "VeltranaPhone/ui/stream/VideoSurfaceViewRepresentable.h"

namespace veltrana {

std::unique_ptr<StreamingViewController> VideoSurfaceViewRepresentable::make() const
{
    auto controller = std::make_unique<StreamingViewController>();
    m_streamController->attachVideoView(std::make_shared<VideoSurfaceStreamAdapter>(controller->videoSurface()));
    return controller;
}

void VideoSurfaceViewRepresentable::update(StreamingViewController &controller) const
{
    VideoSurfaceView *surface = controller.videoSurface();
    surface->setVideoTrack(m_streamController->videoTrack());
    controller.setControllerUserInteractionEnabled(m_showOverlay);
    surface->setOverlayVisible(m_showOverlay);
    // Repeated on each update while the overlay shows, so a select button held as it opened does
    // not stay down.
    if (m_showOverlay)
        surface->resetRemoteTouch();
}

void VideoSurfaceViewRepresentable::dismantle(StreamingViewController &controller)
{
    controller.videoSurface()->tearDown();
}

} // namespace veltrana
