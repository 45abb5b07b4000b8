#pragma once

#include "VeltranaPhone/gfn/stream/StreamVideoSurface.h"

#include <QImage>

#include <chrono>
#include <memory>
#include <vector>

class QWindow;

namespace veltrana::e2e {

// The stream screen's video, as far as the end-to-end test needs it: a window on the test
// services' display with a video surface filling it, the controller's adapter for it, and a
// count of the pictures the scene graph really uploaded. Main thread. The surface's own headers
// stay in the source file: they do not mix with the stream controller's.
class StreamWindow
{
public:
    StreamWindow(int width, int height);
    ~StreamWindow();

    // False without a display or without the OpenGL scene graph: the pixels cannot be read there.
    [[nodiscard]] bool canShowPictures() const;
    [[nodiscard]] std::shared_ptr<StreamVideoSurface> surface() const;
    [[nodiscard]] std::shared_ptr<rtc::RemoteVideoTrack> shownTrack() const;
    [[nodiscard]] long long uploadedPictures() const;
    // When the scene graph took each new picture (its render thread's clock), oldest first; the
    // newest ten minutes at 60 pictures a second are kept.
    [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> uploadTimes() const;
    // What the window shows now.
    [[nodiscard]] QImage grab();
    [[nodiscard]] static QString platformName();
    [[nodiscard]] QWindow *window() const;
    // The video surface holds the mouse for the game.
    [[nodiscard]] bool pointerCaptured() const;
    // Captured through the display server's pointer lock (Wayland).
    [[nodiscard]] bool pointerLocked() const;
    // As the stream screen does when it shows or hides its menu: shown, a control of the menu
    // takes the focus and records the keys it gets.
    void setOverlayVisible(bool visible);
    [[nodiscard]] std::vector<int> overlayKeys() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace veltrana::e2e
