/*
 * Checks, repairs, labels and converts the controller chord that opens text entry. Reading from
 * JSON checks only the button names, so a chord read that way can still be empty, too long or in
 * conflict with an overlay button. The repair step sorts it, removes repeats, then validates it,
 * falling back to the default chord on any error. Labels and JSON both follow the order in which
 * the buttons are held.
 */
#include "VeltranaPhone/model/ControllerButtonSequence.h"

#include "VeltranaPhone/localization/Localization.h"
#include "VeltranaPhone/model/RecordJson.h"

#include <QStringList>

#include <algorithm>

namespace veltrana {

// Any trigger other than start maps to options, so the result is always one of two buttons;
// validationError relies on this to find the other one.
ControllerSequenceButton overlayButton(OverlayTriggerButton trigger)
{
    return trigger == OverlayTriggerButton::start ? ControllerSequenceButton::menu
                                                  : ControllerSequenceButton::options;
}

QString textKey(ButtonSequenceValidationError error)
{
    switch (error) {
    case ButtonSequenceValidationError::empty:
        return QStringLiteral("button_sequence_empty");
    case ButtonSequenceValidationError::tooManyButtons:
        return QStringLiteral("button_sequence_too_long");
    case ButtonSequenceValidationError::conflictsWithOverlayTrigger:
        return QStringLiteral("button_sequence_conflicts_overlay");
    case ButtonSequenceValidationError::conflictsWithSteamOverlay:
        return QStringLiteral("button_sequence_conflicts_steam");
    }
    return {};
}

ControllerButtonSequence ControllerButtonSequence::defaultChord()
{
    // Kept as a set sorted into button order, so it is the same form a repaired chord takes.
    return ControllerButtonSequence{
        {ControllerSequenceButton::buttonY, ControllerSequenceButton::options}};
}

// Reports the first error found and counts buttons as stored, repeats included: buttonA five times
// is tooManyButtons here, though repaired would first reduce it to one button.
std::optional<ButtonSequenceValidationError>
ControllerButtonSequence::validationError(OverlayTriggerButton overlayTrigger,
                                          bool steamOverlayGestureEnabled) const
{
    if (buttons.isEmpty())
        return ButtonSequenceValidationError::empty;
    if (buttons.size() > maximumButtons)
        return ButtonSequenceValidationError::tooManyButtons;
    // Only a lone button can conflict. A longer chord may contain an overlay button, as the
    // default one does with options.
    if (buttons.size() == 1) {
        // The Steam gesture uses the other one of the two overlay buttons.
        const ControllerSequenceButton overlay = overlayButton(overlayTrigger);
        const ControllerSequenceButton steam = overlay == ControllerSequenceButton::menu
            ? ControllerSequenceButton::options
            : ControllerSequenceButton::menu;
        if (buttons.front() == overlay)
            return ButtonSequenceValidationError::conflictsWithOverlayTrigger;
        // With start as the trigger, overlay is menu and steam is options, so options alone is
        // refused only while the Steam gesture is enabled.
        if (steamOverlayGestureEnabled && buttons.front() == steam)
            return ButtonSequenceValidationError::conflictsWithSteamOverlay;
    }
    return std::nullopt;
}

ControllerButtonSequence ControllerButtonSequence::repaired(OverlayTriggerButton overlayTrigger,
                                                           bool steamOverlayGestureEnabled) const
{
    ControllerButtonSequence result{buttons};
    // Sorting must come first, because std::unique removes only adjacent repeats: options,
    // buttonY, options becomes buttonY, options.
    std::sort(result.buttons.begin(), result.buttons.end());
    result.buttons.erase(std::unique(result.buttons.begin(), result.buttons.end()),
                         result.buttons.end());
    // Validated after the repeats are gone, so five entries with one repeat become four and pass.
    // The default has two different buttons, so it is valid for either trigger and Steam setting.
    if (result.validationError(overlayTrigger, steamOverlayGestureEnabled))
        return defaultChord();
    return result;
}

QString labelKey(ControllerSequenceButton button)
{
    switch (button) {
    case ControllerSequenceButton::dpadUp: return QStringLiteral("d_pad_up");
    case ControllerSequenceButton::dpadDown: return QStringLiteral("d_pad_down");
    case ControllerSequenceButton::dpadLeft: return QStringLiteral("d_pad_left");
    case ControllerSequenceButton::dpadRight: return QStringLiteral("d_pad_right");
    case ControllerSequenceButton::buttonA: return QStringLiteral("a");
    case ControllerSequenceButton::buttonB: return QStringLiteral("b");
    case ControllerSequenceButton::buttonX: return QStringLiteral("x");
    case ControllerSequenceButton::buttonY: return QStringLiteral("y");
    // The symbol is part of the lookup key itself, here and for options, so the key in the
    // translations must contain the same character.
    case ControllerSequenceButton::menu: return QStringLiteral("menu_(\u2261)");
    case ControllerSequenceButton::options: return QStringLiteral("options/view_(\u229F)");
    case ControllerSequenceButton::leftShoulder: return QStringLiteral("l1");
    case ControllerSequenceButton::rightShoulder: return QStringLiteral("r1");
    case ControllerSequenceButton::leftThumbstick: return QStringLiteral("l3");
    case ControllerSequenceButton::rightThumbstick: return QStringLiteral("r3");
    }
    return {};
}

QString ControllerButtonSequence::localizedLabel() const
{
    if (buttons.isEmpty())
        return localizedString(QStringLiteral("not_set"));
    QStringList labels;
    for (const ControllerSequenceButton button : buttons)
        labels.append(localizedString(labelKey(button)));
    return labels.join(QStringLiteral(" + "));
}

ControllerButtonSequence ControllerButtonSequence::fromJson(const QJsonObject &object,
                                                            const QString &path)
{
    // Built once and extended with each index below, so that the path handed to the parser points
    // at the exact element.
    const QString buttonsPath = json::memberPath(path, u"buttons");
    const QStringList names = json::requireStringList(object, u"buttons", path);
    ControllerButtonSequence sequence;
    for (qsizetype i = 0; i < names.size(); ++i)
        sequence.buttons.append(json::enumFromText<ControllerSequenceButton>(
            names.at(i), json::elementPath(buttonsPath, i)));
    return sequence;
}

// Writes raw values, not label keys: buttonY is stored as "buttonY", while its label key is "y".
// No buttons gives an empty array, which fromJson accepts as a chord without buttons.
QJsonObject ControllerButtonSequence::toJson() const
{
    QJsonArray names;
    for (const ControllerSequenceButton button : buttons)
        names.append(rawValue(button));
    return QJsonObject{{QStringLiteral("buttons"), names}};
}

} // namespace veltrana
