import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Veltrana.Theme
import Veltrana.Shell
import Veltrana.SignIn
import Veltrana.Settings
import Veltrana.Navigation

// What the main window shows: the root screen, the controller's hints and the app's alerts.
FocusScope {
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
            WaitIndicator { anchors.centerIn: parent; running: visible }
        }
    }

    Component {
        id: signIn
        Item {
            objectName: "signInScreen"
            PhoneLoginView {
                anchors.fill: parent
                focus: true
                login: loginModel
            }
            // A locked keyring hides the stored account: said over the sign-in screen, with a retry.
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Theme.spacingL
                spacing: Theme.spacingS
                visible: shellRoot.secureStorageMessage !== ""
                Text {
                    objectName: "secureStorageMessage"
                    text: shellRoot.secureStorageMessage
                    color: Theme.warning
                    font.pixelSize: Theme.body
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Button {
                    objectName: "secureStorageRetry"
                    text: Texts.get("try_again")
                    anchors.horizontalCenter: parent.horizontalCenter
                    onClicked: shellRoot.retrySecureStorage()
                }
            }
        }
    }

    // The main tabs, with every screen and the settings behind them, by their file's name: the
    // engine then compiles their types when the tabs are first shown rather than before the
    // window's first frame, which needs only the waiting and sign-in screens.
    Component {
        id: mainTabs
        Loader {
            focus: true
            source: Qt.resolvedUrl("MainTabsScreen.qml")
        }
    }

    // What the controller's buttons do here, while a controller is what the player uses.
    ControllerHintsBar {
        objectName: "controllerHints"
        parent: Overlay.overlay
        z: 1000
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spacingM
        focusItem: Window.activeFocusItem
        showsTabs: shellRoot.screen === "mainTabs"
    }

    // No secure store to keep the account in (no keyring on this desktop): signed in for this
    // run only, which the user hears once, instead of finding themselves signed out next time.
    // Dismissed by its OK, a controller's A or B, Enter or Escape; the focus goes back where it was.
    SettingsAlert {
        id: notRememberedNotice
        objectName: "signInNotRememberedNotice"
        property Item origin: null
        open: shellRoot.showsSignInNotRemembered
        title: Texts.get("sign_in_not_remembered_title")
        message: Texts.get("sign_in_not_remembered")
        onOpenChanged: if (open) origin = Window.activeFocusItem
        onDismissed: {
            shellRoot.dismissSignInNotRemembered()
            if (origin && origin.visible)
                origin.forceActiveFocus()
            else
                screen.forceActiveFocus()
            origin = null
        }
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
