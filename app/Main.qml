import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Veltrana.Theme
import Veltrana.Shell
import Veltrana.SignIn
import Veltrana.Settings
import Veltrana.Stores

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
            BusyIndicator { anchors.centerIn: parent; running: visible }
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

    Component {
        id: mainTabs
        PhoneMainTabView {
            services: shellServices
            controllerNavigation: navigationCoordinator
            settingsComponent: settingsPage
        }
    }

    // The settings tab with its store pages: made once the tab view hands in its settings models.
    Component {
        id: settingsPage
        FocusScope {
            id: page
            property var settings: null
            focus: true
            // Entered from the tab bar, the focus lands on the first section's frame: a controller
            // needs a row under it to move from.
            onActiveFocusChanged: if (activeFocus) Qt.callLater(page.focusFirstRow)
            function focusFirstRow() {
                const focused = Window.activeFocusItem
                if (!focused || focused.activeFocusOnTab || !page.activeFocus)
                    return
                const next = focused.nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus()
            }
            Loader {
                anchors.fill: parent
                focus: true
                active: page.settings !== null
                sourceComponent: StoreSettingsView {
                    focus: true
                    screen: page.settings.screen
                    pages: page.settings.storePages
                }
            }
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
