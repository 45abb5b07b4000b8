#pragma once

#include "VeltranaPhone/media/InputEventHandler.h"
#include "VeltranaPhone/media/WebRTCFrameRenderer.h"
#include "VeltranaPhone/rtc/MediaTracks.h"
#include "VeltranaPhone/ui/stream/PointerCapture.h"
#include "VeltranaPhone/ui/stream/VideoDisplayItem.h"

#include <QMetaObject>
#include <QPointF>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QEventPoint;
class QInputDevice;
class QMouseEvent;

namespace veltrana {

// Shows a GFN stream's video and turns the user's presses and pointer drags into input events.
// A click of a real mouse captures the pointer for the game (PointerCapture): from then on the
// mouse reports as a mouse device, every button and the wheel included, until Ctrl+Alt, the menu
// or the overlay releases it. It knows nothing of the stream: its owner wires it up. Main thread.
class VideoSurfaceView : public VideoDisplayItem
{
    Q_OBJECT
    Q_PROPERTY(bool gamepadModeActive READ gamepadModeActive WRITE setGamepadModeActive NOTIFY gamepadModeActiveChanged)
    Q_PROPERTY(bool overlayVisible READ overlayVisible WRITE setOverlayVisible NOTIFY overlayVisibleChanged)

public:
    explicit VideoSurfaceView(QQuickItem *parent = nullptr);
    ~VideoSurfaceView() override;

    [[nodiscard]] const std::shared_ptr<VideoPipelineDiagnostics> &pipelineDiagnostics() const
    {
        return m_pipelineDiagnostics;
    }
    // Made on first use and kept for the life of the view.
    [[nodiscard]] const std::shared_ptr<WebRTCFrameRenderer> &renderer();

    [[nodiscard]] std::shared_ptr<InputEventHandler> inputHandler() const { return m_inputHandler.lock(); }
    // Held weakly: the view never keeps the input sender alive.
    void setInputHandler(std::weak_ptr<InputEventHandler> handler);
    void setMenuPressHandler(std::function<void()> handler) { m_menuPressHandler = std::move(handler); }
    [[nodiscard]] const WebRTCFrameRenderer::FormatChanged &onDecodedVideoFormatChanged() const
    {
        return m_onDecodedVideoFormatChanged;
    }
    // Passed on to the renderer, which calls it (off the main thread); none leaves it without one.
    void setOnDecodedVideoFormatChanged(WebRTCFrameRenderer::FormatChanged handler);

    [[nodiscard]] const std::shared_ptr<rtc::RemoteVideoTrack> &videoTrack() const { return m_currentTrack; }
    // Switching keeps the last picture on screen; detaching removes it.
    void setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track);

    [[nodiscard]] bool gamepadModeActive() const { return m_gamepadModeActive; }
    void setGamepadModeActive(bool active);
    [[nodiscard]] bool overlayVisible() const { return m_overlayVisible; }
    void setOverlayVisible(bool visible);

    // While the overlay is shown, pad buttons (button-word bits) become the interface's standard
    // keys for the focused item: the d-pad arrows, A Return, B Escape, menu Menu.
    void navigateWithController(std::uint16_t pressedButtons);
    // Forgets the pointer touch and releases a held select button.
    void resetRemoteTouch();
    // For good: the renderer is shut down and every handler cleared. A torn-down view is not reused.
    void tearDown();

    [[nodiscard]] bool pointerCaptured() const { return m_pointerCapture.isEngaged(); }
    [[nodiscard]] PointerCapture &pointerCapture() { return m_pointerCapture; }
    void releasePointer() { m_pointerCapture.release(); }

    [[nodiscard]] bool remoteSelectMouseDown() const { return m_remoteSelectMouseDown; }
    [[nodiscard]] bool hasActiveRemoteTouch() const { return m_activeRemoteTouch.has_value(); }

signals:
    void gamepadModeActiveChanged();
    void overlayVisibleChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void touchEvent(QTouchEvent *event) override;
    void touchUngrabEvent() override;

private:
    // The pointer touch: the mouse pointer (id -1) or one touchpad contact.
    static constexpr int mousePointerTouch = -1;

    void setUpDisplayLayer();
    bool forwardKey(bool isDown, const QKeyEvent &event, InputEventHandler *handler);
    void removeObservers();
    [[nodiscard]] bool isMouseMode() const { return !m_gamepadModeActive && !m_overlayVisible; }
    [[nodiscard]] static bool isIndirect(const QInputDevice *device);
    bool touchesBegan(int touch, QPointF location);
    bool touchesMoved(int touch, QPointF location, QPointF previousLocation);
    bool touchesEnded(int touch);
    void sendPointerDelta(QPointF from, QPointF to);
    [[nodiscard]] bool capturePointer(const QMouseEvent &event);
    [[nodiscard]] PointerCapture::Handlers mouseDeviceHandlers();

    std::shared_ptr<VideoPipelineDiagnostics> m_pipelineDiagnostics;
    std::shared_ptr<WebRTCFrameRenderer> m_renderer;
    std::shared_ptr<rtc::RemoteVideoTrack> m_currentTrack;
    std::vector<QMetaObject::Connection> m_notificationTokens;
    std::optional<int> m_activeRemoteTouch;
    std::optional<QPointF> m_lastRemoteTouchLocation;
    bool m_remoteSelectMouseDown = false;
    // The keys the game has heard go down and not yet up, by usage.
    std::set<std::int64_t> m_heldKeys;
    std::weak_ptr<InputEventHandler> m_inputHandler;
    std::function<void()> m_menuPressHandler;
    WebRTCFrameRenderer::FormatChanged m_onDecodedVideoFormatChanged;
    bool m_gamepadModeActive = false;
    bool m_overlayVisible = false;
    PointerCapture m_pointerCapture;
};

} // namespace veltrana
