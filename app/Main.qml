import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Veltrana.Theme
import Veltrana.Shell
import Veltrana.SignIn
import Veltrana.Settings
import Veltrana.Navigation

Window {
    id: window
    width: 1280
    height: 720
    title: Texts.get("app_name")
    color: Theme.background

    // Where the window was before it filled the screen, to go back to.
    property rect windowedGeometry: Qt.rect(x, y, 1280, 720)

    // Without a window manager (a handheld's game session, a bare X server) nobody honours a
    // full-screen request, so the window takes the screen's size itself.
    function fillScreen() {
        x = window.screen.virtualX
        y = window.screen.virtualY
        width = window.screen.width
        height = window.screen.height
    }

    function showFullScreen(on) {
        if (on === (visibility === Window.FullScreen))
            return
        if (on) {
            windowedGeometry = Qt.rect(x, y, width, height)
            fillScreen()
            visibility = Window.FullScreen
        } else {
            visibility = Window.Windowed
            x = windowedGeometry.x
            y = windowedGeometry.y
            width = windowedGeometry.width
            height = windowedGeometry.height
        }
    }

    // Shown full screen or windowed, as the user chose or the screen suggests.
    Component.onCompleted: {
        if (fullScreenSetting.fullScreen)
            fillScreen()
        visibility = fullScreenSetting.fullScreen ? Window.FullScreen : Window.Windowed
    }

    Connections {
        target: fullScreenSetting
        function onFullScreenChanged() { window.showFullScreen(fullScreenSetting.fullScreen) }
    }

    // F11 goes by what the window is now (a window manager may have taken it out of full
    // screen on its own) and keeps the result as the user's choice.
    Shortcut {
        sequence: "F11"
        context: Qt.WindowShortcut
        onActivated: {
            const on = window.visibility !== Window.FullScreen
            window.showFullScreen(on)
            fullScreenSetting.fullScreen = on
        }
    }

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
        focusItem: window.activeFocusItem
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
        onOpenChanged: if (open) origin = window.activeFocusItem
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
