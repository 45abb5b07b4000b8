#pragma once

#include "VeltranaPhone/media/DecodedVideoFormat.h"
#include "VeltranaPhone/media/InputEventHandler.h"
#include "VeltranaPhone/media/VideoPipelineSnapshot.h"
#include "VeltranaPhone/rtc/MediaTracks.h"

#include <functional>
#include <memory>

namespace veltrana {

// The view that shows the stream, as the stream controller drives it. Main thread.
class StreamVideoSurface
{
public:
    virtual ~StreamVideoSurface() = default;
    // Held weakly by the view.
    virtual void setInputHandler(std::weak_ptr<InputEventHandler> handler) = 0;
    virtual void setMenuPressHandler(std::function<void()> handler) = 0;
    // Passed on to the frame renderer, which may call it off the main thread.
    virtual void setOnDecodedVideoFormatChanged(std::function<void(const DecodedVideoFormat &)> handler) = 0;
    // None removes the renderer from the old track.
    virtual void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track) = 0;
    virtual void setGamepadModeActive(bool active) = 0;
    virtual void resetRemoteTouch() = 0;
    // Buttons (button-word bits) just pressed on a pad while input is held: the interface the
    // surface shows over the game may take them. A surface without one ignores them.
    virtual void navigateWithController(std::uint16_t /*pressedButtons*/) {}
    // The renderer's pacing: on at max(30, fps) or off.
    virtual void configurePacing(bool adaptive, int fps) = 0;
    virtual void setPipelineDiagnosticsEnabled(bool enabled) = 0;
    // Loads the display layer's performance metrics into the pipeline diagnostics, then hands
    // over their snapshot, possibly from the layer's own thread. While an earlier load is still
    // out nothing is asked and the completion never runs; without a display layer the snapshot
    // comes at once.
    virtual void refreshPipelineDiagnostics(std::function<void(VideoPipelineSnapshot)> completion) = 0;
};

} // namespace veltrana
