#include "VeltranaPhone/ui/stream/VideoSurfaceView.h"

#include "VeltranaPhone/core/Logging.h"
#include "VeltranaPhone/gfn/input/GamepadSnapshot.h"
#include "VeltranaPhone/gfn/input/QtKeyEventMapping.h"
#include "VeltranaPhone/media/StreamHealthLogger.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QTouchEvent>

#include <cmath>
#include <limits>

namespace veltrana {

namespace {

// What a remote or keyboard press is, in the terms the view reacts to.
enum class PressType { menu, playPause, select, other };

PressType pressTypeOf(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Menu: return PressType::menu;
    case Qt::Key_MediaPlay:
    case Qt::Key_MediaPause:
    case Qt::Key_MediaTogglePlayPause: return PressType::playPause;
    case Qt::Key_Select: return PressType::select;
    default: return PressType::other;
    }
}

std::optional<MappedKeyEvent> keyOf(const QKeyEvent &event)
{
    return mapQtKeyEvent(event.nativeScanCode(), event.key(), event.modifiers());
}

// A press that carries a keyboard key goes on as that key; one without a key is not ours.

std::int16_t pointerAxis(double delta)
{
    const double rounded = std::round(delta); // halves away from zero
    return std::int16_t(std::clamp(rounded, double(std::numeric_limits<std::int16_t>::min()),
                                   double(std::numeric_limits<std::int16_t>::max())));
}

} // namespace

VideoSurfaceView::VideoSurfaceView(QQuickItem *parent)
    : VideoDisplayItem(parent), m_pipelineDiagnostics(std::make_shared<VideoPipelineDiagnostics>()),
      m_pointerCapture(mouseDeviceHandlers())
{
    setAcceptedMouseButtons(Qt::LeftButton | Qt::MiddleButton | Qt::RightButton);
    setAcceptTouchEvents(true);
    setFocus(true);
    setUpDisplayLayer();
    // Made straight into a window's item: the scene change came before this class was whole.
    if (QQuickWindow *shown = window())
        StreamHealthLogger::shared().displayMonitor().setFrameSource(shown);
}

VideoSurfaceView::~VideoSurfaceView()
{
    m_pointerCapture.release();
    removeObservers();
    // The track keeps a plain pointer to its sink; it must not outlive the view's hold on it.
    if (m_currentTrack && m_renderer)
        m_currentTrack->removeSink(m_renderer.get());
}

const std::shared_ptr<WebRTCFrameRenderer> &VideoSurfaceView::renderer()
{
    if (!m_renderer)
        m_renderer = WebRTCFrameRenderer::create(m_pipelineDiagnostics);
    return m_renderer;
}

void VideoSurfaceView::setUpDisplayLayer()
{
    const std::shared_ptr<SceneGraphVideoPresenter> layer = presenter();
    renderer()->setSampleBufferRenderer(layer);
    std::weak_ptr<WebRTCFrameRenderer> weakRenderer = m_renderer;
    layer->setNotifications({
        [weakRenderer] {
            if (auto renderer = weakRenderer.lock())
                renderer->requestFlush(true, true);
        },
        [weakRenderer] {
            if (auto renderer = weakRenderer.lock())
                renderer->recoverIfRendererFailed();
        },
    });
    m_notificationTokens.clear();
    m_notificationTokens.push_back(QObject::connect(
        qGuiApp, &QGuiApplication::applicationStateChanged, this, [weakRenderer](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                return;
            if (auto renderer = weakRenderer.lock())
                renderer->recoverIfRendererFailed();
        }));
}

void VideoSurfaceView::removeObservers()
{
    for (const QMetaObject::Connection &token : m_notificationTokens)
        QObject::disconnect(token);
    m_notificationTokens.clear();
    presenter()->setNotifications({});
}

PointerCapture::Handlers VideoSurfaceView::mouseDeviceHandlers()
{
    return {
        .moved =
            [this](std::int16_t dx, std::int16_t dy) {
                // A mouse device counts y upwards.
                if (auto handler = inputHandler())
                    handler->handleMouseDeviceMoved(float(dx), -float(dy));
            },
        .button =
            [this](bool pressed, std::uint8_t button) {
                if (auto handler = inputHandler())
                    handler->handleMouseDeviceButton(pressed, button);
            },
        .scrolled =
            [this](float notches) {
                // A mouse device's scroll counts down the page.
                if (auto handler = inputHandler())
                    handler->handleMouseDeviceScroll(0, -notches);
            },
    };
}

void VideoSurfaceView::setInputHandler(std::weak_ptr<InputEventHandler> handler)
{
    m_inputHandler = std::move(handler);
    if (m_inputHandler.expired())
        m_pointerCapture.release();
}

bool VideoSurfaceView::capturePointer(const QMouseEvent &event)
{
    // Only a real mouse is captured: touchpads keep following the finger, touches stay touches.
    const QInputDevice *device = event.device();
    if (!device || device->type() != QInputDevice::DeviceType::Mouse)
        return false;
    if (m_overlayVisible || !window() || !inputHandler() || PointerCapture::buttonNumber(event.button()) == 0)
        return false;
    if (m_activeRemoteTouch)
        touchesEnded(*m_activeRemoteTouch);
    const QPointF centre = mapToScene(QPointF(width() / 2, height() / 2));
    m_pointerCapture.engage(window(), centre, event.scenePosition(), event.button());
    return true;
}

void VideoSurfaceView::setOnDecodedVideoFormatChanged(WebRTCFrameRenderer::FormatChanged handler)
{
    m_onDecodedVideoFormatChanged = handler;
    renderer()->setOnDecodedVideoFormatChanged(std::move(handler));
}

void VideoSurfaceView::setVideoTrack(std::shared_ptr<rtc::RemoteVideoTrack> track)
{
    if (track == m_currentTrack)
        return;
    if (m_currentTrack) {
        m_currentTrack->removeSink(renderer().get());
        renderer()->requestFlush(track != nullptr, false);
    }
    m_currentTrack = std::move(track);
    if (m_currentTrack) {
        m_currentTrack->addSink(renderer().get());
        qCInfo(lcVideo, "[VideoSurfaceView] Track attached");
    }
}

void VideoSurfaceView::setGamepadModeActive(bool active)
{
    if (m_gamepadModeActive == active)
        return;
    m_gamepadModeActive = active;
    emit gamepadModeActiveChanged();
}

void VideoSurfaceView::setOverlayVisible(bool visible)
{
    if (m_overlayVisible == visible)
        return;
    m_overlayVisible = visible;
    // The overlay is for the pointer: the game gives it back.
    if (visible)
        m_pointerCapture.release();
    emit overlayVisibleChanged();
}

void VideoSurfaceView::navigateWithController(std::uint16_t pressedButtons)
{
    // Hidden, the overlay leaves the pad to the game.
    QQuickWindow *window = this->window();
    if (!m_overlayVisible || !window)
        return;
    static constexpr std::pair<std::uint16_t, Qt::Key> keys[] = {
        {gamepadButton::dpadUp, Qt::Key_Up},    {gamepadButton::dpadDown, Qt::Key_Down},
        {gamepadButton::dpadLeft, Qt::Key_Left}, {gamepadButton::dpadRight, Qt::Key_Right},
        {gamepadButton::a, Qt::Key_Return},     {gamepadButton::b, Qt::Key_Escape},
        {gamepadButton::menu, Qt::Key_Menu},
    };
    for (const auto &[bit, key] : keys) {
        if (!(pressedButtons & bit))
            continue;
        // Through the window, so the item with the focus gets them, as from a keyboard.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
    }
}

void VideoSurfaceView::resetRemoteTouch()
{
    m_activeRemoteTouch.reset();
    m_lastRemoteTouchLocation.reset();
    if (m_remoteSelectMouseDown) {
        if (auto handler = inputHandler())
            handler->handleMouseButton(false, 1);
        m_remoteSelectMouseDown = false;
    }
}

void VideoSurfaceView::tearDown()
{
    m_pointerCapture.release();
    setFocus(false);
    resetRemoteTouch();
    setVideoTrack(nullptr);
    renderer()->shutdown();
    removeObservers();
    m_inputHandler.reset();
    m_menuPressHandler = nullptr;
    m_onDecodedVideoFormatChanged = nullptr;
    renderer()->setOnDecodedVideoFormatChanged([](const DecodedVideoFormat &) {});
}

void VideoSurfaceView::itemChange(ItemChange change, const ItemChangeData &value)
{
    VideoDisplayItem::itemChange(change, value);
    // Entering a window makes the view take the keyboard, so hardware keys reach the stream.
    if (change == ItemSceneChange && value.window) {
        forceActiveFocus();
        // The health log's display rate is the rate this window really swaps frames at.
        StreamHealthLogger::shared().displayMonitor().setFrameSource(value.window);
    }
}

void VideoSurfaceView::keyPressEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat()) {
        event->accept(); // the server repeats held keys itself
        return;
    }
    const PressType type = pressTypeOf(*event);
    const std::shared_ptr<InputEventHandler> handler = inputHandler();
    // Ctrl+Alt gives the pointer back; the keys still reach the game as pressed.
    if (PointerCapture::isReleaseChord(*event))
        m_pointerCapture.release();
    if (type == PressType::menu || type == PressType::playPause) {
        m_pointerCapture.release(); // the pause menu wants the pointer
        if (m_menuPressHandler)
            m_menuPressHandler();
        event->accept();
        return;
    }
    if (type == PressType::select && isMouseMode()) {
        if (handler)
            handler->handleMouseButton(true, 1);
        m_remoteSelectMouseDown = true;
        event->accept();
        return;
    }
    event->setAccepted(forwardKey(true, *event, handler.get()));
}

bool VideoSurfaceView::forwardKey(bool isDown, const QKeyEvent &event, InputEventHandler *handler)
{
    const std::optional<MappedKeyEvent> key = keyOf(event);
    if (!key)
        return false;
    if (isDown)
        m_heldKeys.insert(key->usage);
    else
        m_heldKeys.erase(key->usage);
    if (handler)
        handler->handleKeyEvent(isDown, key->usage, key->modifierFlags);
    return true;
}

void VideoSurfaceView::focusOutEvent(QFocusEvent *event)
{
    VideoDisplayItem::focusOutEvent(event);
    // The keys held as the focus went (Alt+Tab, the window minimised or hidden) are never released
    // here: the game hears them go up now, or it would keep a key pressed for good.
    const std::set<std::int64_t> held = std::exchange(m_heldKeys, {});
    const std::shared_ptr<InputEventHandler> handler = inputHandler();
    if (handler)
        for (const std::int64_t usage : held)
            handler->handleKeyEvent(false, usage, 0);
    resetRemoteTouch();
}

void VideoSurfaceView::keyReleaseEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    const std::shared_ptr<InputEventHandler> handler = inputHandler();
    if (pressTypeOf(*event) == PressType::select && m_remoteSelectMouseDown) {
        if (handler)
            handler->handleMouseButton(false, 1);
        m_remoteSelectMouseDown = false;
        event->accept();
        return;
    }
    event->setAccepted(forwardKey(false, *event, handler.get()));
}

bool VideoSurfaceView::isIndirect(const QInputDevice *device)
{
    // A mouse or a touchpad moves a pointer; a touch screen is touched where the picture is.
    if (!device)
        return false;
    return device->type() == QInputDevice::DeviceType::Mouse ||
           device->type() == QInputDevice::DeviceType::TouchPad;
}

bool VideoSurfaceView::touchesBegan(int touch, QPointF location)
{
    if (!isMouseMode() || m_activeRemoteTouch)
        return false;
    m_activeRemoteTouch = touch;
    m_lastRemoteTouchLocation = location;
    return true;
}

bool VideoSurfaceView::touchesMoved(int touch, QPointF location, QPointF previousLocation)
{
    if (!isMouseMode()) {
        m_activeRemoteTouch.reset();
        m_lastRemoteTouchLocation.reset();
        return false;
    }
    if (m_activeRemoteTouch != touch)
        return false;
    const QPointF from = m_lastRemoteTouchLocation.value_or(previousLocation);
    m_lastRemoteTouchLocation = location;
    sendPointerDelta(from, location);
    return true;
}

bool VideoSurfaceView::touchesEnded(int touch)
{
    if (m_activeRemoteTouch != touch)
        return false;
    m_activeRemoteTouch.reset();
    m_lastRemoteTouchLocation.reset();
    return true;
}

void VideoSurfaceView::sendPointerDelta(QPointF from, QPointF to)
{
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    const std::int16_t x = pointerAxis(dx);
    const std::int16_t y = pointerAxis(dy);
    if (x == 0 && y == 0)
        return;
    if (auto handler = inputHandler())
        handler->handleMouseMove(x, y);
}

void VideoSurfaceView::mousePressEvent(QMouseEvent *event)
{
    if (capturePointer(*event)) {
        event->accept();
        return;
    }
    // Without capture the primary button drags the pointer, as a remote's touch surface does.
    const bool consumed = event->button() == Qt::LeftButton && isIndirect(event->device()) &&
                          touchesBegan(mousePointerTouch, event->position());
    event->setAccepted(consumed);
}

void VideoSurfaceView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF previous = event->points().isEmpty() ? event->position() : event->points().first().lastPosition();
    event->setAccepted(touchesMoved(mousePointerTouch, event->position(), previous));
}

void VideoSurfaceView::mouseReleaseEvent(QMouseEvent *event)
{
    event->setAccepted(touchesEnded(mousePointerTouch));
}

void VideoSurfaceView::touchEvent(QTouchEvent *event)
{
    if (!isIndirect(event->device())) {
        event->ignore(); // a finger on the picture never moves the pointer
        return;
    }
    bool consumed = false;
    for (const QEventPoint &point : event->points()) {
        switch (point.state()) {
        case QEventPoint::Pressed:
            consumed = touchesBegan(point.id(), point.position()) || consumed;
            break;
        case QEventPoint::Updated:
            consumed = touchesMoved(point.id(), point.position(), point.lastPosition()) || consumed;
            break;
        case QEventPoint::Released:
            consumed = touchesEnded(point.id()) || consumed;
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::TouchCancel && m_activeRemoteTouch) {
        touchesEnded(*m_activeRemoteTouch);
        consumed = true;
    }
    event->setAccepted(consumed);
}

void VideoSurfaceView::touchUngrabEvent()
{
    // The touch went to someone else: a cancellation.
    m_activeRemoteTouch.reset();
    m_lastRemoteTouchLocation.reset();
}

} // namespace veltrana
