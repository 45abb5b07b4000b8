import QtQuick
import Veltrana.Theme

// Rumble, dead zone, the overlay button, the text-entry chord and its hold delay, the Steam
// overlay gesture and the input mode a stream starts in.
SettingsSection {
    id: section
    required property var fields
    property bool isDisabled: false

    title: Texts.get("controller")
    enabled: !isDisabled
    opacity: isDisabled ? 0.5 : 1

    SettingToggleRow {
        width: section.width
        accessibilityIdentifier: "settings.rumble-enabled"
        title: Texts.get("controller_rumble")
        description: Texts.get("controller_rumble_description")
        checked: section.fields.rumbleEnabled
        onToggled: (on) => section.fields.rumbleEnabled = on
    }
    StepperRow {
        visible: section.fields.rumbleEnabled
        identifier: "settings.rumble-intensity"
        title: Texts.get("controller_rumble_intensity")
        description: Texts.get("controller_rumble_intensity_description")
        valueText: section.fields.rumbleIntensityText
        valueWidth: 64
        onStepped: (direction) => section.fields.stepRumbleIntensity(direction)
    }
    StepperRow {
        identifier: "settings.controller-deadzone"
        title: Texts.get("deadzone")
        description: Texts.get("deadzone_description")
        valueText: section.fields.controllerDeadzoneText
        valueWidth: 44
        onStepped: (direction) => section.fields.stepControllerDeadzone(direction)
    }
    SettingSelectionRow {
        width: section.width
        selection: section.fields.overlayButton
    }
    SettingsRow {
        id: chordRow
        width: section.width
        accessibilityIdentifier: "settings.controller.text-input-buttons"
        Accessible.name: Texts.get("text_input_buttons")
        Accessible.description: Texts.get("text_input_buttons_description")
        onActivated: {
            const capture = section.fields.newCapture()
            if (capture)
                SettingsNavigation.push(chordRow, capturePage, { capture: capture })
        }
        Component {
            id: capturePage
            TextInputButtonsPage {}
        }
        Row {
            width: parent.width
            spacing: Theme.spacingS
            SettingLabel {
                width: parent.width - chord.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                title: Texts.get("text_input_buttons")
                description: Texts.get("text_input_buttons_description")
            }
            Text {
                id: chord
                objectName: "settings.controller.text-input-buttons.value"
                anchors.verticalCenter: parent.verticalCenter
                text: section.fields.textInputSequenceText
                color: Theme.secondaryText
                font.pixelSize: Theme.body
            }
        }
    }
    StepperRow {
        identifier: "settings.controller.text-input-hold-delay"
        title: Texts.get("text_input_hold_delay")
        description: Texts.get("text_input_hold_delay_description")
        valueText: section.fields.textInputTriggerDelayMs + " ms"
        valueWidth: 92
        decrementEnabled: section.fields.textInputTriggerDelayMs > 50
        incrementEnabled: section.fields.textInputTriggerDelayMs < 1500
        onStepped: (direction) => section.fields.stepTextInputTriggerDelay(direction)
    }
    SettingToggleRow {
        width: section.width
        title: Texts.get("steam_overlay_gesture")
        description: Texts.get("steam_overlay_gesture_description")
        checked: section.fields.steamOverlayGesture
        onToggled: (on) => section.fields.steamOverlayGesture = on
    }
    SettingSelectionRow {
        width: section.width
        selection: section.fields.defaultInputMode
    }
    ValueRow {
        title: Texts.get("protocol")
        value: "XInput over GFN v2/v3"
    }
}
