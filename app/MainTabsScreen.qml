import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Veltrana.Shell
import Veltrana.Settings
import Veltrana.Stores

// The signed-in user's tabs: loaded by Main.qml by name once the shell shows them.
PhoneMainTabView {
    services: shellServices
    controllerNavigation: navigationCoordinator
    settingsComponent: settingsPage

    // The settings tab with its store pages: made once the tab view hands in its settings models.
    Component {
        id: settingsPage
        FocusScope {
            id: page
            property var settings: null
            focus: true
            // Entered from the tab bar, the focus lands on the first section's frame: a controller
            // needs a row under it to move from. Only where the entry left it: a click on a row
            // enters too, and may open a page that has taken the focus by the time this runs.
            property Item entered: null
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                entered = Window.activeFocusItem
                Qt.callLater(page.focusFirstRow)
            }
            function focusFirstRow() {
                const focused = Window.activeFocusItem
                if (!focused || focused !== entered || focused.activeFocusOnTab || !page.activeFocus)
                    return
                const next = focused.nextItemInFocusChain(true)
                if (next)
                    next.forceActiveFocus()
            }
            function returnToRoot() {
                if (settingsView.item)
                    settingsView.item.returnToRoot()
            }
            Loader {
                id: settingsView
                anchors.fill: parent
                focus: true
                active: page.settings !== null
                sourceComponent: StoreSettingsView {
                    focus: true
                    screen: page.settings.screen
                    pages: page.settings.storePages
                    navigation: navigationCoordinator
                }
            }
        }
    }
}
