import QtQuick
import Veltrana.Theme

// "Use Microphone": the first switch-on asks for permission; a refusal locks the switch and
// points to the system's settings, where the desktop has some to open.
SettingsSection {
    id: section
    required property var microphone
    property bool isDisabled: false

    title: Texts.get("microphone")
    enabled: !isDisabled
    opacity: isDisabled ? 0.5 : 1

    SettingToggleRow {
        width: section.width
        accessibilityIdentifier: "settings.microphone.enabled"
        title: Texts.get("use_microphone")
        description: section.microphone.descriptionText
        checked: section.microphone.isEnabled
        enabledRow: !section.microphone.toggleLocked
        onToggled: (on) => section.microphone.setToggle(on)
    }
    SettingsRow {
        width: section.width
        visible: section.microphone.permissionStatus === "denied" && section.microphone.canOpenSettings
        accessibilityIdentifier: "settings.microphone.open-settings"
        Accessible.name: Texts.get("open_settings")
        onActivated: section.microphone.openSettings()
        Row {
            spacing: Theme.spacingS
            Icon { name: "settings"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("open_settings")
                color: Theme.accent
                font.pixelSize: Theme.body
            }
        }
    }
}
