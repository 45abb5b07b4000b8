/*
 * Passes the stream controller's calls on to the video view, checking first that the view still
 * exists. Handlers and the track go to the view itself, pacing to its renderer and the diagnostics
 * switch to its diagnostics object. A call made without a view is dropped, not queued for a later
 * one.
 */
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

// The view turns each button bit it knows into a key press and release, and only while its overlay
// is visible.
void VideoSurfaceStreamAdapter::navigateWithController(std::uint16_t pressedButtons)
{
    if (m_view)
        m_view->navigateWithController(pressedButtons);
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

// The completion may never run: it is dropped if the view is already gone, or if the diagnostics
// die before the metrics arrive. Callers must not depend on an answer.
void VideoSurfaceStreamAdapter::refreshPipelineDiagnostics(std::function<void(VideoPipelineSnapshot)> completion)
{
    if (!m_view || !completion)
        return;
    // The renderer records the metrics before it completes, so the snapshot taken then holds them.
    // The diagnostics are held weakly: a load answering after the view went has nothing to report.
    std::weak_ptr<VideoPipelineDiagnostics> diagnostics = m_view->pipelineDiagnostics();
    m_view->renderer()->requestLayerPerformanceMetrics([diagnostics, completion = std::move(completion)] {
        // The lock keeps the diagnostics alive during the withSnapshot call. The completion takes
        // its argument by value, so it gets its own copy of the snapshot.
        if (const auto current = diagnostics.lock())
            current->withSnapshot([&completion](const VideoPipelineSnapshot &snapshot) { completion(snapshot); });
    });
}

} // namespace veltrana
