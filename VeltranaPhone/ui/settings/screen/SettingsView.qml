import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The settings tab: ten sections in one scrolling page inside a navigation stack of its own.
// The rows write the games view model's stream settings at once; the shell stores them.
FocusScope {
    id: view
    required property SettingsScreenModel screen
    // The library rows' pages come from the module above this one: the host plugs them in.
    // Without them the rows only tell the screen model.
    property Component storeConnectionsPage: null
    property Component installToPlayPage: null
    // Made with a `closed` signal; shown over the whole settings view.
    property Component libraryRefreshSheet: null
    property bool libraryRefreshRunning: false

    objectName: "settings"
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true

    // Clicking the settings tab again while a page is open comes back here.
    function returnToRoot() {
        stack.backToRoot()
    }

    // Every page above the settings' own shows the way back, for the mouse as Escape, Alt+Left,
    // the mouse's back button and a controller's B are for the keys; it takes no key focus.
    Rectangle {
        id: backBar
        objectName: "settings.backBar"
        visible: stack.depth > 1
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: visible ? Theme.touchTarget + Theme.spacingS : 0
        color: Theme.background

        Rectangle {
            id: backButton
            objectName: "settings.back"
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            height: Theme.touchTarget
            width: backRow.implicitWidth + 2 * Theme.spacingM
            radius: Theme.radiusS
            color: backMouse.pressed ? Theme.surfaceRaised : (backMouse.containsMouse ? Theme.surface : "transparent")
            Accessible.role: Accessible.Button
            Accessible.name: Texts.get("back")
            Accessible.onPressAction: stack.back()

            Row {
                id: backRow
                anchors.centerIn: parent
                spacing: Theme.spacingXS
                Icon {
                    name: "arrow_back"
                    color: Theme.accent
                    anchors.verticalCenter: parent.verticalCenter
                    // The arrow points the way back, which is rightward in a mirrored layout.
                    transform: Scale { xScale: Texts.rightToLeft ? -1 : 1; origin.x: 12 }
                }
                Text {
                    text: Texts.get("back")
                    color: Theme.accent
                    font.pixelSize: Theme.body
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            MouseArea {
                id: backMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: stack.back()
            }
        }
    }

    SettingsStack {
        id: stack
        objectName: "settings.stack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backBar.bottom
        anchors.bottom: parent.bottom
        focus: true
        initialItem: FocusScope {
            objectName: "settings.root"
            focus: true

            SettingsForm {
                id: form
                anchors.fill: parent
                StreamQualitySettingsSection { width: form.width - 2 * Theme.spacingM; screen: view.screen; focus: true }
                ServerLocationSection { width: form.width - 2 * Theme.spacingM; screen: view.screen }
                // The microphone, storage and account sections need the host's microphone
                // switch and data flows; without them the header alone keeps the order.
                Loader {
                    width: form.width - 2 * Theme.spacingM
                    sourceComponent: view.screen.microphone ? microphoneSection : microphoneHeader
                }
                ControllerSection { width: form.width - 2 * Theme.spacingM; fields: view.screen.fields }
                GameSection {
                    width: form.width - 2 * Theme.spacingM
                    fields: view.screen.fields
                    isFreeMembership: view.screen.isFreeMembership
                    membershipLabel: view.screen.membershipTierLabel
                }
                // The window's own section needs the host's full-screen choice.
                Loader {
                    width: form.width - 2 * Theme.spacingM
                    active: view.screen.fullScreen !== null
                    sourceComponent: DisplaySection { setting: view.screen.fullScreen }
                }
                LibrarySection {
                    width: form.width - 2 * Theme.spacingM
                    showsInstallToPlay: view.screen.showsInstallToPlay
                    canRefreshLibrary: view.screen.canRefreshLibrary
                    refreshRunning: view.libraryRefreshRunning
                    onOpenStoreConnections: (fromItem) => {
                        view.screen.storeConnectionsRequested()
                        if (view.storeConnectionsPage)
                            SettingsNavigation.push(fromItem, view.storeConnectionsPage, {})
                    }
                    onOpenInstallToPlay: (fromItem) => {
                        view.screen.installToPlayRequested()
                        if (view.installToPlayPage)
                            SettingsNavigation.push(fromItem, view.installToPlayPage, {})
                    }
                    onRefreshLibrary: (fromItem) => {
                        view.screen.libraryRefreshRequested()
                        if (view.libraryRefreshSheet)
                            refreshSheet.openFrom(fromItem)
                    }
                }
                StreamHealthSection { width: form.width - 2 * Theme.spacingM }
                Loader {
                    width: form.width - 2 * Theme.spacingM
                    sourceComponent: view.screen.dataActions ? storageSection : storageHeader
                }
                Loader {
                    width: form.width - 2 * Theme.spacingM
                    sourceComponent: view.screen.dataActions ? accountSection : accountHeader
                }
            }
        }
    }

    // The refresh's progress, full screen over the settings; closing it gives the focus back to
    // the row that opened it.
    Loader {
        id: refreshSheet
        property Item origin: null
        function openFrom(item) {
            origin = item
            active = true
        }
        objectName: "settings.library-refresh-sheet"
        anchors.fill: parent
        z: 10
        active: false
        focus: active
        sourceComponent: view.libraryRefreshSheet
        onLoaded: item.forceActiveFocus()
        Connections {
            target: refreshSheet.item
            ignoreUnknownSignals: true
            function onClosed() {
                refreshSheet.active = false
                if (refreshSheet.origin)
                    refreshSheet.origin.forceActiveFocus()
            }
        }
        // A modal sheet: the arrows it leaves unused do not walk out to the tab bar.
        Keys.onLeftPressed: (event) => event.accepted = true
        Keys.onRightPressed: (event) => event.accepted = true
    }

    Loader {
        anchors.fill: parent
        active: view.screen.dataActions !== null
        sourceComponent: DataActionsDialog { dataActions: view.screen.dataActions }
    }

    Component { id: microphoneSection; MicrophoneSection { microphone: view.screen.microphone } }
    Component { id: microphoneHeader; SettingsSection { title: Texts.get("microphone") } }
    Component { id: storageSection; StorageSection { dataActions: view.screen.dataActions } }
    Component { id: storageHeader; SettingsSection { title: Texts.get("storage_and_data") } }
    Component {
        id: accountSection
        AccountSection {
            dataActions: view.screen.dataActions
            signedIn: view.screen.signedIn
            displayName: view.screen.accountDisplayName
            email: view.screen.accountEmail
            maxStreamQuality: view.screen.accountMaxStreamQuality
            timeRemaining: view.screen.accountTimeRemaining
        }
    }
    Component { id: accountHeader; SettingsSection { title: Texts.get("account") } }
}
