import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Veltrana.Theme
import Veltrana.Shell

Window {
    id: window
    width: 1280
    height: 720
    visible: true
    title: Texts.get("app_name")
    color: Theme.background

    // Right-to-left for Arabic and Hebrew; every screen below inherits it.
    LayoutMirroring.enabled: shellRoot.rightToLeft
    LayoutMirroring.childrenInherit: true

    Loader {
        id: screen
        objectName: "rootScreen"
        anchors.fill: parent
        focus: true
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
            BusyIndicator { anchors.centerIn: parent; running: true; palette.dark: Theme.secondaryText }
        }
    }

    // The sign-in screen arrives with its own view (PhoneLoginView); until then this shows its place.
    Component {
        id: signIn
        Rectangle {
            objectName: "signInScreen"
            color: Theme.background
            Column {
                anchors.centerIn: parent
                spacing: Theme.spacingM
                Text {
                    text: Texts.get("app_name")
                    color: Theme.primaryText
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "signInPrompt"
                    text: Texts.get("sign_in_to_rirodav_now")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.title2
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "secureStorageMessage"
                    visible: shellRoot.secureStorageMessage !== ""
                    text: shellRoot.secureStorageMessage
                    color: Theme.warning
                    font.pixelSize: Theme.body
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Button {
                    objectName: "secureStorageRetry"
                    visible: shellRoot.secureStorageMessage !== ""
                    text: Texts.get("try_again")
                    anchors.horizontalCenter: parent.horizontalCenter
                    onClicked: shellRoot.retrySecureStorage()
                }
            }
        }
    }

    Component {
        id: mainTabs
        PhoneMainTabView { services: shellServices }
    }

    Dialog {
        id: resetAlert
        objectName: "resetFailedAlert"
        anchors.centerIn: parent
        modal: true
        title: Texts.get("reset_failed")
        visible: shellRoot.showsResetAlert
        standardButtons: Dialog.Ok
        Label { text: shellRoot.resetFailureMessage; color: Theme.primaryText }
        onClosed: shellRoot.dismissResetAlert()
    }
}
