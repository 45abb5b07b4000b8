#pragma once

#include "VeltranaPhone/model/RawValueEnum.h"
#include "VeltranaPhone/model/StreamSettingsEnums.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

// Declaration order is the order a stored chord is sorted in.
enum class ControllerSequenceButton {
    dpadUp,
    dpadDown,
    dpadLeft,
    dpadRight,
    buttonA,
    buttonB,
    buttonX,
    buttonY,
    menu,
    options,
    leftShoulder,
    rightShoulder,
    leftThumbstick,
    rightThumbstick,
};

template <>
struct RawValueTable<ControllerSequenceButton>
{
    static constexpr std::array<std::pair<ControllerSequenceButton, std::u16string_view>, 14>
        cases{{
            {ControllerSequenceButton::dpadUp, u"dpadUp"},
            {ControllerSequenceButton::dpadDown, u"dpadDown"},
            {ControllerSequenceButton::dpadLeft, u"dpadLeft"},
            {ControllerSequenceButton::dpadRight, u"dpadRight"},
            {ControllerSequenceButton::buttonA, u"buttonA"},
            {ControllerSequenceButton::buttonB, u"buttonB"},
            {ControllerSequenceButton::buttonX, u"buttonX"},
            {ControllerSequenceButton::buttonY, u"buttonY"},
            {ControllerSequenceButton::menu, u"menu"},
            {ControllerSequenceButton::options, u"options"},
            {ControllerSequenceButton::leftShoulder, u"leftShoulder"},
            {ControllerSequenceButton::rightShoulder, u"rightShoulder"},
            {ControllerSequenceButton::leftThumbstick, u"leftThumbstick"},
            {ControllerSequenceButton::rightThumbstick, u"rightThumbstick"},
        }};
};

// The one controller button that opens the in-stream overlay.
[[nodiscard]] ControllerSequenceButton overlayButton(OverlayTriggerButton trigger);

enum class ButtonSequenceValidationError {
    empty,
    tooManyButtons,
    conflictsWithOverlayTrigger,
    conflictsWithSteamOverlay,
};

// The text key the settings screen shows for a validation error.
[[nodiscard]] QString textKey(ButtonSequenceValidationError error);

// The chord that opens text entry.
struct ControllerButtonSequence
{
    static constexpr qsizetype maximumButtons = 4;

    QList<ControllerSequenceButton> buttons;

    // [buttonY, options].
    [[nodiscard]] static ControllerButtonSequence defaultChord();

    [[nodiscard]] std::optional<ButtonSequenceValidationError>
    validationError(OverlayTriggerButton overlayTrigger, bool steamOverlayGestureEnabled) const;

    // Without repeats, in button order; the default chord when that is not a valid chord.
    [[nodiscard]] ControllerButtonSequence repaired(OverlayTriggerButton overlayTrigger,
                                                    bool steamOverlayGestureEnabled) const;

    // "Y + Options/View (⊟)"; the text of "not_set" for no buttons.
    [[nodiscard]] QString localizedLabel() const;

    // {"buttons": [raw values]}; the key is required and every name must be a button.
    [[nodiscard]] static ControllerButtonSequence fromJson(const QJsonObject &object,
                                                           const QString &path = {});
    [[nodiscard]] QJsonObject toJson() const;

    bool operator==(const ControllerButtonSequence &) const = default;
};

// The text key of one button in a chord label.
[[nodiscard]] QString labelKey(ControllerSequenceButton button);

} // namespace veltrana
