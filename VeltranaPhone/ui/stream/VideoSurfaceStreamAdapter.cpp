#include "VeltranaPhone/ui/stream/VideoSurfaceStreamAdapter.h"

namespace veltrana {

void VideoSurfaceStreamAdapter::setInputHandler(std::weak_ptr<InputEventHandler> handler)
{
    if (m_view)
        m_view->setInputHandler(std::move(handler));
}

void VideoSurfaceStreamAdapter::setMenuPressHandler(std::function<void()> handler)
{
    if (m_view)
        m_view->setMenuPressHandler(std::move(handler));
}

void VideoSurfaceStreamAdapter::setOnDecodedVideoFormatChanged(
    std::function<void(const DecodedVideoFormat &)> handler)
{
    if (m_view)
        m_view->setOnDecodedVideoFormatChanged(std::move(handler));
}

void VideoSurfaceStreamAdapter::setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track)
{
    if (m_view)
        m_view->setVideoTrack(std::move(track));
}

void VideoSurfaceStreamAdapter::setGamepadModeActive(bool active)
{
    if (m_view)
        m_view->setGamepadModeActive(active);
}

void VideoSurfaceStreamAdapter::resetRemoteTouch()
{
    if (m_view)
        m_view->resetRemoteTouch();
}

void VideoSurfaceStreamAdapter::configurePacing(bool adaptive, int fps)
{
    if (m_view)
        m_view->renderer()->configurePacing(adaptive, fps);
}

void VideoSurfaceStreamAdapter::setPipelineDiagnosticsEnabled(bool enabled)
{
    if (m_view)
        m_view->pipelineDiagnostics()->setEnabled(enabled);
}

} // namespace veltrana
