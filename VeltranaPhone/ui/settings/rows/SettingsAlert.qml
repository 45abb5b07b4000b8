import QtQuick
import Veltrana.Theme

// A modal message over the settings page with an optional action before the cancelling "OK".
// Shown while `open`; any button or Escape closes it through `dismissed` (the owner clears the
// state behind `open`). Focus goes to its first button when it opens.
FocusScope {
    id: alert
    property bool open: false
    property string title
    property string message
    // The action button's title; no action button while empty.
    property string primaryTitle
    property bool primaryIsDestructive: false
    property string cancelTitle: Texts.get("ok")
    signal primaryChosen()
    signal dismissed()

    anchors.fill: parent
    visible: open
    z: 100
    onOpenChanged: if (open) Qt.callLater(() => (primary.visible ? primary : cancel).forceActiveFocus())
    Keys.onEscapePressed: alert.dismissed()

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
        MouseArea { anchors.fill: parent } // modal: nothing behind it takes a click
    }
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingL, 420)
        height: body.implicitHeight + 2 * Theme.spacingL
        radius: Theme.radiusM
        color: Theme.surfaceRaised
        Accessible.role: Accessible.AlertMessage
        Accessible.name: alert.title

        Column {
            id: body
            anchors.fill: parent
            anchors.margins: Theme.spacingL
            spacing: Theme.spacingM
            Text {
                objectName: alert.objectName + ".title"
                width: parent.width
                text: alert.title
                color: Theme.primaryText
                font.pixelSize: Theme.headline
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                objectName: alert.objectName + ".message"
                width: parent.width
                text: alert.message
                visible: text.length > 0
                color: Theme.secondaryText
                font.pixelSize: Theme.subheadline
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Column {
                width: parent.width
                spacing: Theme.spacingS
                SettingsButton {
                    id: primary
                    objectName: alert.objectName + ".primary"
                    width: parent.width
                    visible: alert.primaryTitle.length > 0
                    text: alert.primaryTitle
                    destructive: alert.primaryIsDestructive
                    KeyNavigation.down: cancel
                    onClicked: { alert.primaryChosen(); alert.dismissed() }
                }
                SettingsButton {
                    id: cancel
                    objectName: alert.objectName + ".cancel"
                    width: parent.width
                    text: alert.cancelTitle
                    KeyNavigation.up: primary.visible ? primary : null
                    onClicked: alert.dismissed()
                }
            }
        }
    }
}
