import QtQuick
import Veltrana.Theme

// Who is signed in and what the membership allows, and the sign-out button.
SettingsSection {
    id: section
    required property var dataActions
    property bool signedIn: false
    property string displayName
    // Absent (undefined) when the account has no e-mail; shown also when empty.
    property var email
    // Empty when not shown ("3840x2160 @ 120fps", "1h 5m").
    property string maxStreamQuality
    property string timeRemaining

    title: Texts.get("account")

    ValueRow { visible: section.signedIn; title: Texts.get("name"); value: section.displayName }
    ValueRow {
        visible: section.signedIn && section.email !== undefined && section.email !== null
        title: Texts.get("email")
        value: section.email !== undefined && section.email !== null ? section.email : ""
    }
    ValueRow {
        objectName: "settings.account.max-stream-quality"
        visible: section.signedIn && section.maxStreamQuality.length > 0
        title: Texts.get("max_stream_quality")
        value: section.maxStreamQuality
    }
    ValueRow {
        objectName: "settings.account.time-remaining"
        visible: section.signedIn && section.timeRemaining.length > 0
        title: Texts.get("time_remaining")
        value: section.timeRemaining
    }
    SettingsRow {
        width: section.width
        accessibilityIdentifier: "settings.sign-out"
        Accessible.name: Texts.get("sign_out")
        enabledRow: !section.dataActions.dataActionsBusy
        onActivated: section.dataActions.performSignOut()
        Row {
            spacing: Theme.spacingS
            Icon { name: "logout"; color: Theme.danger; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("sign_out")
                color: Theme.danger
                font.pixelSize: Theme.body
            }
        }
    }
}
