/*
 * Decides whether the on-screen controls show and keeps the stream's virtual gamepad in step with
 * that. Touch use and a physical controller are the two automatic inputs, and the user's toggle
 * overrides both. Changes to them reach the target only between appear and disappear. The pad
 * sends its input through a bridge that appear builds on the current target, so the stream
 * controller has to be set before appear.
 */
#include "VeltranaPhone/ui/stream/overlay/StreamTouchControlsModel.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/ui/stream/overlay/ControllerModelPad.h"

namespace veltrana {

StreamTouchControlsModel::StreamTouchControlsModel(QObject *parent) : QObject(parent)
{
    setTouchUse(&TouchUse::shared());
}

void StreamTouchControlsModel::setTouchUse(TouchUse *touch)
{
    // All connections from the old source to this object are dropped, so it can no longer change
    // the visibility.
    if (m_touch)
        disconnect(m_touch, nullptr, this, nullptr);
    m_touch = touch;
    if (m_touch)
        connect(m_touch, &TouchUse::inUseChanged, this, &StreamTouchControlsModel::refreshTouchUse);
    refreshTouchUse();
}

void StreamTouchControlsModel::refreshTouchUse()
{
    changeInput(m_touchInUse, m_touch && m_touch->inUse());
}

// `input` refers to one of the two automatic inputs, so visibility can be worked out before and
// after the write. With touch in use and no override, plugging in a controller turns true into
// false, and the controls are hidden. Touch starting while a controller is connected gives false
// both times, and only the value is stored.
void StreamTouchControlsModel::changeInput(bool &input, bool value)
{
    if (input == value)
        return;
    const bool wasVisible = touchControlsVisible();
    input = value;
    if (wasVisible == touchControlsVisible())
        return; // the user's own choice holds
    Q_EMIT visibilityChanged();
    applyVisibility(touchControlsVisible());
}

StreamTouchControlsModel::~StreamTouchControlsModel()
{
    // The pad lets go of its model before the model goes.
    m_pad.reset();
}

void StreamTouchControlsModel::setPresence(std::shared_ptr<ControllerPresence> presence)
{
    // Another owner may keep the old presence alive after the pointer is replaced, so it has to be
    // disconnected explicitly.
    if (m_presence)
        disconnect(m_presence.get(), nullptr, this, nullptr);
    m_presence = std::move(presence);
    if (m_presence)
        connect(m_presence.get(), &ControllerPresence::controllersChanged, this,
                &StreamTouchControlsModel::refreshPhysicalController);
    const bool wasVisible = touchControlsVisible();
    m_hasPhysicalController = m_presence && m_presence->hasExtendedController();
    if (wasVisible != touchControlsVisible())
        Q_EMIT visibilityChanged();
}

void StreamTouchControlsModel::setTarget(std::shared_ptr<StreamPadTarget> target)
{
    m_target = std::move(target);
}

void StreamTouchControlsModel::setPad(std::shared_ptr<TouchPadController> pad)
{
    m_pad = std::move(pad);
}

void StreamTouchControlsModel::setController(GFNStreamController *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    setTarget(controller ? std::make_shared<GFNStreamPadTarget>(controller) : nullptr);
    Q_EMIT controllerChanged();
}

void StreamTouchControlsModel::setControllerModel(ControllerModel *model)
{
    if (m_controllerModel == model)
        return;
    // What is still held on the old pad is released while that pad and its sink exist; the pad is
    // replaced just after.
    m_controllerModel = model;
    if (m_pad)
        m_pad->releaseAllTouches();
    setPad(model ? std::make_shared<ControllerModelPad>(model) : nullptr);
    // Before the first appear there is no bridge yet, and appear then sets the sink itself.
    if (m_pad && m_bridge)
        m_pad->setSink(m_bridge);
    // The unique connection keeps a model that is set again after another one from signalling
    // twice.
    if (model)
        connect(model, &ControllerModel::editingChanged, this, &StreamTouchControlsModel::editingChanged,
                Qt::UniqueConnection);
    Q_EMIT controllerChanged();
    Q_EMIT editingChanged();
}

void StreamTouchControlsModel::setFactory(TouchControlsFactory *factory)
{
    if (m_factory == factory)
        return;
    m_factory = factory;
    if (!factory)
        return;
    setPresence(factory->presence());
    std::unique_ptr<ControllerModel> made = factory->makeControllerModel();
    // The new model is put in place before ownership moves. That assignment destroys the
    // previously owned model, and by then the pad built on it has released its touches and been
    // replaced.
    setControllerModel(made.get());
    m_ownedControllerModel = std::move(made);
}

bool StreamTouchControlsModel::touchControlsVisible() const
{
    // The user's choice wins once there is one. Otherwise the controls show only with touch in use
    // and no physical controller.
    return m_override.value_or(m_touchInUse && !m_hasPhysicalController);
}

void StreamTouchControlsModel::setKeyboardActive(bool active)
{
    if (m_keyboardActive == active)
        return;
    m_keyboardActive = active;
    Q_EMIT keyboardActiveChanged();
}

QString StreamTouchControlsModel::keyboardLabel() const
{
    return m_keyboardActive ? localizedString(QStringLiteral("hide_keyboard")) : localizedString(QStringLiteral("keyboard"));
}

QString StreamTouchControlsModel::keyboardIcon() const
{
    return m_keyboardActive ? QStringLiteral("keyboard_hide") : QStringLiteral("keyboard");
}

QString StreamTouchControlsModel::visibilityLabel() const
{
    // Label and icon follow the current state, and the label names what a tap will do: visible
    // controls offer hiding.
    return touchControlsVisible() ? localizedString(QStringLiteral("hide_touch_controls")) : localizedString(QStringLiteral("show_touch_controls"));
}

QString StreamTouchControlsModel::visibilityIcon() const
{
    return touchControlsVisible() ? QStringLiteral("videogame_asset") : QStringLiteral("gamepad");
}

void StreamTouchControlsModel::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    if (!m_presence)
        setPresence(std::make_shared<SDLControllerPresence>());
    else
        m_hasPhysicalController = m_presence->hasExtendedController();
    // Each appearance gets a fresh bridge on the target held at this moment, and the pad is
    // pointed at it before the virtual gamepad is attached.
    m_bridge = std::make_shared<TouchGamepadBridge>(m_target);
    if (m_pad)
        m_pad->setSink(m_bridge);
    if (touchControlsVisible())
        attachNeutralPad();
}

void StreamTouchControlsModel::disappear()
{
    if (!m_appeared)
        return;
    m_appeared = false;
    // The virtual pad stays attached: the next layer (after the pause menu) takes it over.
    if (m_pad)
        m_pad->releaseAllTouches();
}

void StreamTouchControlsModel::pause()
{
    Q_EMIT pauseRequested();
}

void StreamTouchControlsModel::toggleKeyboard()
{
    setKeyboardActive(!m_keyboardActive);
}

void StreamTouchControlsModel::toggleTouchControls()
{
    const bool wasVisible = touchControlsVisible();
    // The override stores the opposite of what was showing, whether that came from the inputs or
    // an earlier toggle. None of the methods here clears it, so later changes in touch use or
    // controllers no longer alter visibility.
    m_override = !wasVisible;
    Q_EMIT visibilityChanged();
    applyVisibility(!wasVisible);
}

void StreamTouchControlsModel::editControls()
{
    setKeyboardActive(false);
    if (!m_pad)
        return;
    // beginEditing may leave the state as it was, so the signal goes out only after a real change.
    const bool wasEditing = m_pad->isEditing();
    m_pad->beginEditing();
    if (wasEditing != m_pad->isEditing())
        Q_EMIT editingChanged();
}

void StreamTouchControlsModel::refreshPhysicalController()
{
    changeInput(m_hasPhysicalController, m_presence && m_presence->hasExtendedController());
}

void StreamTouchControlsModel::applyVisibility(bool visible)
{
    // Before appear nothing is sent to the target; appear attaches the pad itself if the controls
    // are visible by then.
    if (!m_appeared)
        return;
    if (visible) {
        attachNeutralPad();
        return;
    }
    // Held controls are let go first, so the game sees the sticks and buttons come back to
    // rest before the pad goes away.
    if (m_pad)
        m_pad->releaseAllTouches();
    // An empty optional takes the virtual gamepad away, whereas a default state, as in
    // attachNeutralPad, keeps one attached at rest.
    if (m_target)
        m_target->setVirtualGamepadState(std::nullopt);
}

void StreamTouchControlsModel::attachNeutralPad()
{
    if (m_target)
        m_target->setVirtualGamepadState(VirtualGamepadState{});
}

} // namespace veltrana
