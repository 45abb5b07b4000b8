/*
 * Turns an edit on a settings row into one pass over the whole record: read it, change a copy,
 * clamp, write, refresh. No record is kept here, as the getters call the read function each time.
 * Setters and steppers only supply the change, and update() does the rest for them. The refresh
 * reads straight back after the write, so the rows show the new value only if the storage behind
 * the read function already holds it by then.
 */
#include "VeltranaPhone/ui/settings/sections/StreamSettingsFields.h"

#include "VeltranaPhone/localization/LocalizedMinutes.h"
#include "VeltranaPhone/ui/settings/model/SettingsText.h"

#include <QQmlEngine>

namespace veltrana {

using Kind = VeltranaControllerSettingsPolicy::ValueKind;

// bind() refreshes its selection at once, so `read` is called during construction and must already
// work. The bound functions capture `this`, which holds because both selections are members.
StreamSettingsFields::StreamSettingsFields(Read read, Write write, QString localeIdentifier, QObject *parent)
    : QObject(parent), m_read(std::move(read)), m_write(std::move(write)), m_localeIdentifier(std::move(localeIdentifier))
{
    m_overlayButton.setTitle(settingsText("overlay_button"));
    m_overlayButton.setDescription(settingsText("overlay_button_description"));
    // The identifier is spelled out so that it doesn't follow the title's text; the row becomes
    // "settings.controller.overlay-button.option.Start (≡)".
    SettingOption<OverlayTriggerButton> start{OverlayTriggerButton::start, settingsText("start_(≡)")};
    start.accessibilityIdentifier = QStringLiteral("Start (≡)");
    SettingOption<OverlayTriggerButton> options{OverlayTriggerButton::options, settingsText("options/back_(⊟)")};
    options.accessibilityIdentifier = QStringLiteral("Options/Back (⊟)");
    m_overlayButton.setGroups<OverlayTriggerButton>({{std::nullopt, {start, options}}});
    m_overlayButton.bind<OverlayTriggerButton>([this] { return settings().overlayTriggerButton; },
                                               [this](OverlayTriggerButton button) {
                                                   // The button and the chord's repair share one
                                                   // change, so the record is written once and never
                                                   // with the new button beside an unrepaired chord.
                                                   update([button](StreamSettings &s) {
                                                       s.overlayTriggerButton = button;
                                                       s.repairTextInputTriggerSequence();
                                                   });
                                               });

    m_defaultInputMode.setTitle(settingsText("default_input_mode"));
    m_defaultInputMode.setDescription(settingsText("default_input_mode_description"));
    // The mouse mode is not offered; a stored one matches no option.
    m_defaultInputMode.setGroups<RemoteInputMode>(
        {{std::nullopt,
          {{RemoteInputMode::gamepad, settingsText("remote_gamepad")}, {RemoteInputMode::dualsense, settingsText("remote_touchpad")}}}});
    // No text is set for unlisted values, so when neither option matches, the row's value text is
    // empty and currentRow is -1.
    m_defaultInputMode.bind<RemoteInputMode>([this] { return settings().defaultRemoteInputMode; },
                                             [this](RemoteInputMode mode) {
                                                 update([mode](StreamSettings &s) { s.defaultRemoteInputMode = mode; });
                                             });
}

// The two selections cache their value and must read it again; the other properties read through
// and need only the signal. The selections go first, so a handler of settingsChanged finds them up
// to date.
void StreamSettingsFields::refresh()
{
    m_overlayButton.refresh();
    m_defaultInputMode.refresh();
    Q_EMIT settingsChanged();
}

// `change` runs before this returns and is not kept, so callers may capture their arguments by
// reference.
void StreamSettingsFields::update(const std::function<void(StreamSettings &)> &change)
{
    StreamSettings next = settings();
    change(next);
    // Every write goes through the record's own limits.
    next.rumbleIntensity = next.rumbleIntensity <= 0 ? 0 : std::min(next.rumbleIntensity, 2.0);
    // The limits apply whichever field was edited: a stored dead zone of 0.5 becomes 0.3 even when
    // only the microphone is switched.
    next.controllerDeadzone = next.controllerDeadzone <= 0 ? 0 : std::min(next.controllerDeadzone, 0.3);
    m_write(next);
    refresh();
}

QString StreamSettingsFields::rumbleIntensityText() const
{
    return m_policy.valueText(Kind::rumble, settings().rumbleIntensity);
}

QString StreamSettingsFields::controllerDeadzoneText() const
{
    return m_policy.valueText(Kind::deadzone, settings().controllerDeadzone);
}

QString StreamSettingsFields::sessionEndWarningText() const
{
    return localizedMinutes(sessionEndWarningMinutes(), m_localeIdentifier);
}

// There is no check for an unchanged value: setting the same one again still writes and signals.
void StreamSettingsFields::setRumbleEnabled(bool enabled)
{
    update([enabled](StreamSettings &s) { s.rumbleEnabled = enabled; });
}

void StreamSettingsFields::setSteamOverlayGesture(bool enabled)
{
    update([enabled](StreamSettings &s) {
        // The flag is set first because the repair takes no argument and can only go by what the
        // record holds.
        s.enableSteamOverlayGesture = enabled;
        s.repairTextInputTriggerSequence();
    });
}

void StreamSettingsFields::setPersistInGameSettings(bool enabled)
{
    update([enabled](StreamSettings &s) { s.persistInGameSettings = enabled; });
}

void StreamSettingsFields::setMicEnabled(bool enabled)
{
    update([enabled](StreamSettings &s) { s.micEnabled = enabled; });
}

void StreamSettingsFields::setTextInputTriggerSequence(const ControllerButtonSequence &sequence)
{
    update([&sequence](StreamSettings &s) { s.textInputTriggerSequence = sequence; });
}

// The step starts from the value just read, not from the text on screen, and update() then keeps
// the result within 0 to 2.
void StreamSettingsFields::stepRumbleIntensity(int direction)
{
    update([this, direction](StreamSettings &s) {
        s.rumbleIntensity = m_policy.stepped(Kind::rumble, s.rumbleIntensity, direction);
    });
}

void StreamSettingsFields::stepControllerDeadzone(int direction)
{
    update([this, direction](StreamSettings &s) {
        s.controllerDeadzone = m_policy.stepped(Kind::deadzone, s.controllerDeadzone, direction);
    });
}

void StreamSettingsFields::stepTextInputTriggerDelay(int direction)
{
    update([direction](StreamSettings &s) {
        // update() doesn't clamp this field, so the limits have to be passed with the step; the
        // session end warning does the same.
        s.textInputTriggerDelayMs =
            steppedValue(s.textInputTriggerDelayMs, direction, holdDelayStepMs, holdDelayMinimumMs, holdDelayMaximumMs);
    });
}

void StreamSettingsFields::stepSessionEndWarning(int direction)
{
    update([direction](StreamSettings &s) {
        s.sessionEndWarningMinutes = steppedValue(s.sessionEndWarningMinutes, direction, 1, sessionEndWarningMinimum,
                                                  sessionEndWarningMaximum);
    });
}

} // namespace veltrana

namespace veltrana {

// Gives null when no factory is set or the factory makes nothing, so QML has to check. The capture
// gets the settings as they are at this call.
QObject *StreamSettingsFields::newCapture()
{
    if (!m_captureFactory)
        return nullptr;
    const StreamSettings current = settings();
    auto capture = m_captureFactory(current.textInputTriggerSequence, current.overlayTriggerButton,
                                    current.enableSteamOverlayGesture);
    if (!capture)
        return nullptr;
    // With `this` as the receiver, the connection ends when either object is destroyed, so a page
    // may outlive these fields.
    connect(capture.get(), &TextInputTriggerSequenceCapture::sequenceCommitted, this,
            &StreamSettingsFields::setTextInputTriggerSequence);
    // Ownership goes to the QML engine, whose garbage collector deletes the capture; release()
    // then keeps the unique_ptr from deleting it too.
    QQmlEngine::setObjectOwnership(capture.get(), QQmlEngine::JavaScriptOwnership);
    return capture.release();
}

} // namespace veltrana
