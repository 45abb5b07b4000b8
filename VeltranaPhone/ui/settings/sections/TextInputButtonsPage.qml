import QtQuick
import Veltrana.Theme

// The page on which the text-entry chord is captured from a controller: Start Listening, then
// press the buttons together and let go; a refused chord says why and listening goes on.
FocusScope {
    id: page
    required property var capture

    objectName: "settings.controller.text-input-buttons.page"
    Accessible.name: objectName
    focus: true
    Component.onCompleted: startButton.forceActiveFocus()
    Component.onDestruction: if (page.capture) page.capture.stopListening()

    Connections {
        target: page.capture
        function onDismissRequested() { SettingsNavigation.pop(page) }
        function onFocusedControlChanged() {
            if (page.capture.focusedControl === "capture")
                status.forceActiveFocus()
            else if (page.capture.focusedControl === "startListening" && startButton.visible)
                startButton.forceActiveFocus()
        }
    }

    Rectangle { anchors.fill: parent; color: Theme.background }
    Column {
        x: Theme.spacingM
        y: Theme.spacingL
        width: page.width - 2 * Theme.spacingM
        spacing: Theme.spacingS

        SettingsPageTitle {
            width: parent.width
            accessibilityIdentifier: "settings.controller.text-input-buttons.title"
            text: Texts.get("capture_text_input_buttons")
        }
        ValueRow {
            objectName: "settings.controller.text-input-buttons.current-sequence"
            title: Texts.get("current_sequence")
            value: page.capture.currentSequenceText
        }
        Column {
            width: parent.width
            spacing: Theme.spacingS
            visible: !page.capture.listening
            Text {
                width: parent.width
                text: Texts.get("capture_text_input_buttons_idle_instructions")
                color: Theme.secondaryText
                font.pixelSize: Theme.body
                wrapMode: Text.Wrap
                padding: Theme.spacingS
            }
            Text {
                objectName: "settings.controller.text-input-buttons.message"
                width: parent.width
                visible: page.capture.validationMessage.length > 0
                text: page.capture.validationMessage
                color: Theme.warning
                font.pixelSize: Theme.body
                wrapMode: Text.Wrap
                padding: Theme.spacingS
            }
            SettingsButton {
                id: startButton
                objectName: "settings.controller.text-input-buttons.start-listening"
                width: parent.width
                text: Texts.get("start_listening")
                KeyNavigation.down: backButton
                onClicked: page.capture.startListening()
            }
            SettingsButton {
                id: backButton
                objectName: "settings.controller.text-input-buttons.back"
                width: parent.width
                text: Texts.get("back_to_settings")
                KeyNavigation.up: startButton
                onClicked: SettingsNavigation.pop(page)
            }
        }
        Column {
            width: parent.width
            spacing: Theme.spacingS
            visible: page.capture.listening
            Text {
                width: parent.width
                text: Texts.get("capture_text_input_buttons_instructions")
                color: Theme.secondaryText
                font.pixelSize: Theme.body
                wrapMode: Text.Wrap
                padding: Theme.spacingS
            }
            Text {
                id: status
                objectName: "settings.controller.text-input-buttons.status"
                width: parent.width
                text: page.capture.statusText
                color: Theme.primaryText
                font.pixelSize: Theme.body
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                padding: Theme.spacingS
                activeFocusOnTab: true
            }
            ValueRow {
                visible: page.capture.detectedSequenceText.length > 0
                title: Texts.get("detected_sequence")
                value: page.capture.detectedSequenceText
            }
            Text {
                width: parent.width
                visible: page.capture.validationMessage.length > 0
                text: page.capture.validationMessage
                color: Theme.warning
                font.pixelSize: Theme.body
                wrapMode: Text.Wrap
                padding: Theme.spacingS
            }
            Text {
                objectName: "settings.controller.text-input-buttons.cancel"
                text: "‹ " + Texts.get("menu_(≡)") + " · " + Texts.get("cancel")
                color: Theme.secondaryText
                font.pixelSize: Theme.body
                padding: Theme.spacingS
            }
        }
    }
}
