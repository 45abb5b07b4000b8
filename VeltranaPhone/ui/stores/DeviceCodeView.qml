import QtQuick
import Veltrana.Theme
import Veltrana.SignIn
import Veltrana.Navigation

// The full-screen sheet that shows a store's device code: the user opens the address on another
// device (or scans the QR code) and types the code there. Escape or the cancel button ends it.
FocusScope {
    id: sheet
    property string title
    property string code
    property string verificationURL
    property string verificationURLComplete
    property color accentColor: Theme.accent
    // A modal context on the interface's navigation coordinator while the sheet shows.
    property UIControllerNavigationCoordinator navigation: null
    signal cancelled()

    objectName: "store-device-code-sheet"
    focus: true
    // The panel's cancel button holds the scope's focus.
    Component.onCompleted: sheet.forceActiveFocus()
    Keys.onEscapePressed: sheet.cancelled()
    // A modal sheet: the arrows it leaves unused do not walk out to the tab bar.
    Keys.onLeftPressed: (event) => event.accepted = true
    Keys.onRightPressed: (event) => event.accepted = true

    ControllerNavigationBlocker {
        coordinator: sheet.navigation
        modeName: "modal"
        active: sheet.visible
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        MouseArea { anchors.fill: parent } // nothing behind the sheet takes a click
    }
    // Shrunk as a whole on a short screen (a handheld's 720 lines), so the cancel button stays in
    // view without scrolling.
    VeltranaDeviceCodeView {
        id: panel
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        scale: Math.min(1, sheet.width / Math.max(1, implicitWidth), sheet.height / Math.max(1, implicitHeight))
        title: sheet.title
        code: sheet.code
        verificationURL: sheet.verificationURL
        verificationURLComplete: sheet.verificationURLComplete
        accentColor: sheet.accentColor
        accessibilityIdentifier: "store-device-code-login"
        primaryForegroundColor: "white"
        secondaryForegroundColor: Qt.rgba(1, 1, 1, 0.7)
        onCancel: sheet.cancelled()
    }
}
