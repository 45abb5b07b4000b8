import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The full-screen sheet that shows a device code: the user opens the address on another device
// (or scans it) and types the code there. Escape or the cancel button ends it.
FocusScope {
    id: sheet
    property string title
    property string code
    property string verificationURL
    property string verificationURLComplete
    property color accentColor: Theme.accent
    property color primaryTextColor: "white"
    property color secondaryTextColor: Qt.rgba(1, 1, 1, 0.7)
    signal cancelled()

    objectName: "store-device-code-login"
    Accessible.name: objectName
    focus: true
    Component.onCompleted: cancelButton.forceActiveFocus()
    Keys.onEscapePressed: sheet.cancelled()

    Rectangle {
        anchors.fill: parent
        color: "black"
        MouseArea { anchors.fill: parent } // nothing behind the sheet takes a click
    }
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingL, 520)
        spacing: Theme.spacingL
        Text {
            objectName: sheet.objectName + ".title"
            width: parent.width
            text: sheet.title
            color: sheet.primaryTextColor
            font.pixelSize: Theme.title2
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: sheet.objectName + ".code"
            width: parent.width
            text: sheet.code
            color: sheet.accentColor
            font.pixelSize: Theme.largeTitle
            font.bold: true
            font.family: "monospace"
            font.letterSpacing: 4
            horizontalAlignment: Text.AlignHCenter
            Accessible.name: text
        }
        // Stands where the shared QR code view goes once it is available.
        Rectangle {
            objectName: "QRCodeView"
            property string content: sheet.verificationURLComplete.length > 0 ? sheet.verificationURLComplete
                                                                               : sheet.verificationURL
            anchors.horizontalCenter: parent.horizontalCenter
            width: 180
            height: 180
            radius: Theme.radiusM
            color: "white"
            Icon { anchors.centerIn: parent; name: "qr_code_2"; size: 140; color: "black" }
        }
        Text {
            objectName: sheet.objectName + ".address"
            width: parent.width
            text: sheet.verificationURL
            color: sheet.secondaryTextColor
            font.pixelSize: Theme.callout
            wrapMode: Text.WrapAnywhere
            horizontalAlignment: Text.AlignHCenter
        }
        SettingsButton {
            id: cancelButton
            objectName: sheet.objectName + ".cancel"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.get("cancel")
            onClicked: sheet.cancelled()
        }
    }
}
