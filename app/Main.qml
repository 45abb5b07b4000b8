import QtQuick
import QtQuick.Controls
import QtQuick.Window

Window {
    id: window
    width: 1280
    height: 720
    visible: true
    title: "Veltrana"
    color: "black"

    // Right-to-left for Arabic and Hebrew; every screen below inherits it.
    LayoutMirroring.enabled: shellRoot.rightToLeft
    LayoutMirroring.childrenInherit: true

    Loader {
        id: screen
        objectName: "rootScreen"
        anchors.fill: parent
        sourceComponent: {
            switch (shellRoot.screen) {
            case "signIn": return signIn
            case "mainTabs": return mainTabs
            default: return waiting // the restoration view and the redirect look alike
            }
        }
    }

    Component {
        id: waiting
        Rectangle {
            objectName: shellRoot.screen === "redirect" ? "redirectView" : "authRestorationView"
            color: "black"
            BusyIndicator { anchors.centerIn: parent; running: true; palette.dark: "#9a9a9a" }
        }
    }

    // The sign-in and tab screens arrive with their own views; until then each shows its place.
    Component {
        id: signIn
        Rectangle {
            objectName: "signInScreen"
            color: "#101214"
            Column {
                anchors.centerIn: parent
                spacing: 16
                Label { text: "Veltrana"; color: "white"; font.pixelSize: 40; anchors.horizontalCenter: parent.horizontalCenter }
                Label { objectName: "signInPrompt"; text: "Sign In"; color: "#c8c8c8"; font.pixelSize: 22; anchors.horizontalCenter: parent.horizontalCenter }
            }
        }
    }

    Component {
        id: mainTabs
        Rectangle {
            objectName: "mainTabView"
            color: "#101214"
            TabBar {
                id: tabs
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                TabButton { objectName: "homeTab"; text: "Home" }
                TabButton { objectName: "libraryTab"; text: "Library" }
                TabButton { objectName: "storeTab"; text: "Store" }
                TabButton { objectName: "settingsTab"; text: "Settings" }
            }
        }
    }

    Dialog {
        id: resetAlert
        objectName: "resetFailedAlert"
        anchors.centerIn: parent
        modal: true
        title: "Reset Failed"
        visible: shellRoot.showsResetAlert
        standardButtons: Dialog.Ok
        Label { text: shellRoot.resetFailureMessage }
        onClosed: shellRoot.dismissResetAlert()
    }
}
