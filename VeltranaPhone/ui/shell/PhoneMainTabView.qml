import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Shell
import Veltrana.Screens

// The signed-in GFN user's screen: home, library, store and settings, as a side bar when the
// window is wide (a desktop) and a bottom bar when it is narrow (a handheld). The decisions live
// in PhoneMainTabState; this file lays them out.
//
// Each tab's Loader names its screen's component; the settings tab's screen is given by the app
// (settingsComponent), which builds the settings' models over its own services.
Rectangle {
    id: root
    objectName: "mainTabView"

    // The application's services; the tab view builds its games view model from them once.
    property ShellServices services
    property bool loadsRemoteData: true
    // The app's one controller navigation coordinator, handed to every screen.
    property var controllerNavigation: null
    // The settings tab's screen, given by the app; its `settings` receives tabState.settings.
    property Component settingsComponent: null
    property int currentIndex: 0
    readonly property bool wide: width >= 900
    // Placed by hand below, so the right-to-left mirroring is applied by hand too.
    readonly property bool mirrored: LayoutMirroring.enabled
    readonly property alias tabState: tabState
    readonly property var tabs: [
        { key: "home", icon: "home", screen: homeScreen },
        { key: "library", icon: "video_library", screen: libraryScreen },
        { key: "store", icon: "storefront", screen: storeScreen },
        { key: "settings", icon: "settings", screen: settingsScreen }
    ]

    color: Theme.background

    PhoneMainTabState {
        id: tabState
        services: root.services
        loadsRemoteData: root.loadsRemoteData
        width: content.width
    }

    Component.onCompleted: {
        tabState.appear()
        tabButtons.itemAt(0).forceActiveFocus()
    }
    Component.onDestruction: tabState.disappear()

    // Back from the stream screen's own window: this one takes the keys again, at the screen the
    // game was played from (its focus scope still knows the card).
    Connections {
        target: tabState
        function onGameToPlayChanged() {
            if (tabState.presentsStream)
                return
            if (root.Window.window)
                root.Window.window.requestActivate()
            root.focusContent()
            const page = contentPages.itemAt(currentIndex)
            if (page && page.item && typeof page.item.keepFocusInView === "function")
                page.item.keepFocusInView()
        }
    }

    // Toward the content from the bar (right of a side bar, or left when mirrored; up from a
    // bottom bar) and back again when the screen leaves the key unused at its edge.
    function focusContent() {
        const page = contentPages.itemAt(currentIndex)
        if (!page || !page.item)
            return
        page.item.forceActiveFocus()
        // A page whose rows were still loading when it last had the focus keeps it on itself,
        // where no ring shows: it offers its first item instead.
        const focused = root.Window.activeFocusItem
        if ((focused === page.item || focused === page) && typeof page.item.focusFirst === "function")
            page.item.focusFirst()
    }
    function focusTabs() {
        tabButtons.itemAt(currentIndex).forceActiveFocus()
    }

    // A click on the tab already shown takes it back to its first page.
    function activateTab(index) {
        if (currentIndex === index) {
            const page = contentPages.itemAt(index)
            if (page && page.item && typeof page.item.returnToRoot === "function")
                page.item.returnToRoot()
        }
        currentIndex = index
    }
    // The previous or next tab (Ctrl+Shift+Tab, Ctrl+Tab, a controller's shoulder buttons), with
    // the focus kept on the side it was: the bar or the content.
    function switchTab(step) {
        const onBar = tabButtons.itemAt(currentIndex).activeFocus
        currentIndex = (currentIndex + step + tabs.length) % tabs.length
        if (onBar)
            focusTabs()
        else
            focusContent()
    }
    Keys.onPressed: (event) => {
        const control = (event.modifiers & Qt.ControlModifier) !== 0
        if (control && event.key === Qt.Key_Backtab)
            switchTab(-1)
        else if (control && event.key === Qt.Key_Tab)
            switchTab((event.modifiers & Qt.ShiftModifier) ? -1 : 1)
        else
            event.accepted = false
    }

    function moveTabFocus(step) {
        const next = (currentIndex + step + tabs.length) % tabs.length
        currentIndex = next
        tabButtons.itemAt(next).forceActiveFocus()
    }

    // The bar: a column along the leading edge when wide, a row along the bottom when narrow.
    Rectangle {
        id: bar
        objectName: "mainTabBar"
        color: Theme.surface
        // Placed by x, y and size rather than anchors, so switching between the two layouts
        // leaves no anchor behind.
        x: root.wide && root.mirrored ? root.width - width : 0
        y: root.wide ? 0 : root.height - height
        width: root.wide ? 240 : root.width
        height: root.wide ? root.height : Theme.touchTarget + Theme.spacingM + Theme.spacingS

        Grid {
            anchors.fill: parent
            anchors.margins: Theme.spacingS
            anchors.topMargin: root.wide ? Theme.spacingXL : Theme.spacingXS
            columns: root.wide ? 1 : tabButtons.count
            rowSpacing: Theme.spacingXS
            columnSpacing: 0

            Repeater {
                id: tabButtons
                model: root.tabs
                PhoneTabButton {
                    required property var modelData
                    required property int index
                    objectName: modelData.key + "Tab"
                    iconName: modelData.icon
                    title: Texts.get(modelData.key)
                    sideBar: root.wide
                    selected: root.currentIndex === index
                    width: root.wide ? bar.width - 2 * Theme.spacingS : (bar.width - 2 * Theme.spacingS) / tabButtons.count
                    onActivated: root.activateTab(index)
                    Keys.onLeftPressed: (event) => {
                        if (!root.wide) root.moveTabFocus(-1)
                        else if (root.mirrored) root.focusContent()
                        else event.accepted = false
                    }
                    Keys.onRightPressed: (event) => {
                        if (!root.wide) root.moveTabFocus(1)
                        else if (!root.mirrored) root.focusContent()
                        else event.accepted = false
                    }
                    Keys.onUpPressed: (event) => { if (root.wide) root.moveTabFocus(-1); else root.focusContent() }
                    Keys.onDownPressed: (event) => { if (root.wide) root.moveTabFocus(1); else event.accepted = false }
                }
            }
        }

        Rectangle {
            color: Theme.separator
            width: root.wide ? 1 : parent.width
            height: root.wide ? parent.height : 1
            x: root.wide && !root.mirrored ? parent.width - 1 : 0
            anchors.top: parent.top
        }
    }

    Item {
        id: content
        objectName: "mainTabContent"
        x: root.wide && !root.mirrored ? bar.width : 0
        y: 0
        width: root.wide ? root.width - bar.width : root.width
        height: root.wide ? root.height : root.height - bar.height

        Repeater {
            id: contentPages
            model: root.tabs
            Loader {
                required property var modelData
                required property int index
                anchors.fill: parent
                Keys.onLeftPressed: (event) => { if (root.wide && !root.mirrored) root.focusTabs(); else event.accepted = false }
                Keys.onRightPressed: (event) => { if (root.wide && root.mirrored) root.focusTabs(); else event.accepted = false }
                Keys.onDownPressed: (event) => { if (!root.wide) root.focusTabs(); else event.accepted = false }
                // Back at a tab's own page (nothing above it took the Escape) goes to the bar.
                Keys.onEscapePressed: root.focusTabs()
                visible: root.currentIndex === index
                // Each screen is made when its tab is first shown and kept after.
                active: visible || item !== null
                sourceComponent: modelData.screen
            }
        }
    }

    // ---- The screens of the tabs ----
    Component {
        id: homeScreen
        PhoneHomeView {
            viewModel: tabState.games
            account: root.services ? root.services.account : null
            sessionCoordinator: root.services ? root.services.sessionCoordinator : null
            actions: tabState.actions
            metrics: tabState
            navigation: root.controllerNavigation
            // The hero offers the view model's left session, the one resumeLeftSession takes up.
            onResumeRequested: tabState.resumeLeftSession()
        }
    }
    Component {
        id: libraryScreen
        PhoneLibraryView {
            viewModel: tabState.games
            account: root.services ? root.services.account : null
            actions: tabState.actions
            metrics: tabState
            navigation: root.controllerNavigation
        }
    }
    Component {
        id: storeScreen
        PhoneStoreView {
            viewModel: tabState.games
            account: root.services ? root.services.account : null
            actions: tabState.actions
            metrics: tabState
            navigation: root.controllerNavigation
        }
    }
    Component {
        id: settingsScreen
        Loader {
            id: settingsLoader
            sourceComponent: root.settingsComponent ? root.settingsComponent : settingsPlaceholder
            focus: true
            function returnToRoot() {
                if (item && typeof item.returnToRoot === "function")
                    item.returnToRoot()
            }
            Binding {
                target: settingsLoader.item
                property: "settings"
                value: tabState.settings
                when: settingsLoader.item !== null
            }
        }
    }
    Component {
        id: settingsPlaceholder
        ScreenPlaceholder { screenName: "SettingsView"; title: Texts.get("settings") }
    }

    // ---- The game detail sheet ----
    Popup {
        id: detailSheet
        objectName: "gameDetailSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        // Most of the window, read at a handheld's arm's length and at a monitor's distance alike;
        // never smaller than the page was laid out for, never a wall of text on a large screen.
        width: Math.min(root.width - 2 * Theme.spacingL, Math.max(720, Math.min(1280, root.width * 0.7)))
        height: Math.min(root.height - 2 * Theme.spacingL, Math.max(560, Math.min(960, root.height * 0.85)))
        modal: true
        visible: tabState.showsDetail
        padding: 0
        background: Rectangle { color: Theme.surface; radius: Theme.radiusL }
        Overlay.modal: Rectangle { color: Theme.scrim }
        // The card (or row) the detail was opened from, which has the focus again once it closes.
        property Item origin: null
        onAboutToShow: origin = root.Window.window ? root.Window.window.activeFocusItem : null
        onOpened: if (detailPage.item) detailPage.item.forceActiveFocus()
        // Closed by Escape, a tap outside or its Play: the sheet's Play starts once it has gone.
        onClosed: {
            tabState.closeDetail()
            tabState.detailDidDismiss()
            if (tabState.presentsStream)
                return
            if (origin && origin.visible)
                origin.forceActiveFocus()
            else
                root.focusContent()
            origin = null
        }

        contentItem: Loader {
            id: detailPage
            // Made afresh for each game, so its Play takes the focus each time it opens.
            active: detailSheet.visible
            focus: true
            sourceComponent: PhoneGameDetailView {
                viewModel: tabState.games
                game: tabState.selectedGameValue
                navigation: root.controllerNavigation
                onPlayRequested: (game) => tabState.playGameFromDetail(game)
                onDismissRequested: detailSheet.close()
            }
        }
    }
}
