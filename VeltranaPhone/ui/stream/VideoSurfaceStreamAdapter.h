#pragma once

#include "VeltranaPhone/gfn/stream/StreamVideoSurface.h"
#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include <QPointer>

namespace veltrana {

// The video surface as the GFN stream controller drives it. Holds the view weakly: once the
// stream screen is gone every call does nothing. Main thread.
class VideoSurfaceStreamAdapter final : public StreamVideoSurface
{
public:
    explicit VideoSurfaceStreamAdapter(VideoSurfaceView *view) : m_view(view) {}

    void setInputHandler(std::weak_ptr<InputEventHandler> handler) override;
    void setMenuPressHandler(std::function<void()> handler) override;
    void setOnDecodedVideoFormatChanged(std::function<void(const DecodedVideoFormat &)> handler) override;
    void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track) override;
    void setGamepadModeActive(bool active) override;
    void resetRemoteTouch() override;
    void navigateWithController(std::uint16_t pressedButtons) override;
    void configurePacing(bool adaptive, int fps) override;
    void setPipelineDiagnosticsEnabled(bool enabled) override;
    void refreshPipelineDiagnostics(std::function<void(VideoPipelineSnapshot)> completion) override;

    [[nodiscard]] VideoSurfaceView *view() const { return m_view.data(); }

private:
    QPointer<VideoSurfaceView> m_view;
};

} // namespace veltrana
