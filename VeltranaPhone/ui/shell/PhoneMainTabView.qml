import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Shell

// The signed-in GFN user's screen: home, library, store and settings, as a side bar when the
// window is wide (a desktop) and a bottom bar when it is narrow (a handheld). The decisions live
// in PhoneMainTabState; this file lays them out.
//
// The screens are built elsewhere; each tab's Loader names its screen's component, so putting
// the real screen in place of its placeholder changes one line of that component.
Rectangle {
    id: root
    objectName: "mainTabView"

    // The application's services; the tab view builds its games view model from them once.
    property ShellServices services
    property bool loadsRemoteData: true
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
                    onActivated: root.currentIndex = index
                    Keys.onLeftPressed: (event) => { if (!root.wide) root.moveTabFocus(-1); else event.accepted = false }
                    Keys.onRightPressed: (event) => { if (!root.wide) root.moveTabFocus(1); else event.accepted = false }
                    Keys.onUpPressed: (event) => { if (root.wide) root.moveTabFocus(-1); else event.accepted = false }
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
            model: root.tabs
            Loader {
                required property var modelData
                required property int index
                anchors.fill: parent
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
        ScreenPlaceholder {
            screenName: "PhoneHomeView"
            title: Texts.get("home")
            games: tabState.games
            actions: tabState.actions
            metrics: tabState
            navigation: tabState.navigation
            // onResume: tabState.resumeLeftSession()
        }
    }
    Component {
        id: libraryScreen
        ScreenPlaceholder {
            screenName: "PhoneLibraryView"
            title: Texts.get("library")
            games: tabState.games
            actions: tabState.actions
            metrics: tabState
            navigation: tabState.navigation
        }
    }
    Component {
        id: storeScreen
        ScreenPlaceholder {
            screenName: "PhoneStoreView"
            title: Texts.get("store")
            games: tabState.games
            actions: tabState.actions
            metrics: tabState
            navigation: tabState.navigation
        }
    }
    Component {
        id: settingsScreen
        ScreenPlaceholder { screenName: "SettingsView"; title: Texts.get("settings") }
    }

    // ---- The game detail sheet ----
    Popup {
        id: detailSheet
        objectName: "gameDetailSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(root.width - 2 * Theme.spacingL, 720)
        height: Math.min(root.height - 2 * Theme.spacingL, 560)
        modal: true
        visible: tabState.showsDetail
        padding: 0
        background: Rectangle { color: Theme.surface; radius: Theme.radiusL }
        Overlay.modal: Rectangle { color: Theme.scrim }
        onOpened: detailPlay.forceActiveFocus()
        // Closed by Escape, a tap outside or its Play: the sheet's Play starts once it has gone.
        onClosed: {
            tabState.closeDetail()
            tabState.detailDidDismiss()
            if (!tabState.presentsStream)
                tabButtons.itemAt(root.currentIndex).forceActiveFocus()
        }

        contentItem: Item {
            ScreenPlaceholder {
                anchors.fill: parent
                radius: Theme.radiusL
                color: Theme.surface
                screenName: "PhoneGameDetailView"
                title: tabState.selectedGameTitle
                games: tabState.games
            }
            Rectangle {
                id: detailPlay
                objectName: "gameDetailPlay"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: Theme.spacingL
                width: 200
                height: Theme.touchTarget
                radius: Theme.radiusM
                color: Theme.accent
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: Texts.get("play")
                Text {
                    anchors.centerIn: parent
                    text: Texts.get("play")
                    color: Theme.textOnAccent
                    font.pixelSize: Theme.headline
                    font.bold: true
                }
                function activate() { tabState.playFromDetail(tabState.selectedGameId) }
                Keys.onReturnPressed: activate()
                Keys.onEnterPressed: activate()
                MouseArea { anchors.fill: parent; onClicked: parent.activate() }
                FocusRing {}
            }
        }
    }
}
