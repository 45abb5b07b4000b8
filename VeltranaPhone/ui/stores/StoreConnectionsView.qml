import QtQuick
import Veltrana.Theme
import Veltrana.Settings
import Veltrana.Navigation

// The connected-stores page: link a store by device code, resync its library, unlink it, and
// follow a running library refresh. Everything it shows and does goes through `model`.
FocusScope {
    id: page
    required property var model
    // The refresh sheet's model; the sheet opens over the page while the page model asks for it.
    property var progressModel: null
    // The interface's navigation coordinator: the page and each sheet over it is a modal context.
    property UIControllerNavigationCoordinator navigation: null

    objectName: "settings.store-connections.page"
    Accessible.name: objectName
    focus: true

    Component.onCompleted: {
        page.model.appeared()
        refreshRow.forceActiveFocus()
    }
    Component.onDestruction: if (page.model) page.model.disappeared()

    ControllerNavigationBlocker {
        coordinator: page.navigation
        modeName: "modal"
        active: page.visible
    }

    Rectangle { anchors.fill: parent; color: Theme.background }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.height + 2 * Theme.spacingL
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: Theme.spacingM
            y: Theme.spacingL
            width: flick.width - 2 * Theme.spacingM
            spacing: Theme.spacingS

            Column {
                width: parent.width
                spacing: 12
                topPadding: Theme.spacingS
                bottomPadding: Theme.spacingS
                Text {
                    width: parent.width
                    text: Texts.get("connected_stores")
                    color: Theme.primaryText
                    font.pixelSize: Theme.title2
                    font.bold: true
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: Texts.get("store_linking_phone_description")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.body
                    wrapMode: Text.Wrap
                }
            }

            SettingsSection {
                width: parent.width
                SettingsRow {
                    id: refreshRow
                    width: parent.width
                    accessibilityIdentifier: "store-connections.refresh"
                    Accessible.name: Texts.get("refresh_connections")
                    enabledRow: !page.model.isActionDisabled
                    onActivated: page.model.reloadConnections()
                    Row {
                        width: parent.width
                        spacing: Theme.spacingS
                        Icon { name: "refresh"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            width: parent.width - 2 * 24 - 2 * Theme.spacingS
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.get("refresh_connections")
                            color: Theme.accent
                            font.pixelSize: Theme.body
                        }
                        RowSpinner { spinning: page.model.isLoading; anchors.verticalCenter: parent.verticalCenter }
                    }
                }
                SettingsRow {
                    width: parent.width
                    visible: page.model.showsProgressRow
                    accessibilityIdentifier: "store-connections.progress"
                    Accessible.name: Texts.get("library_refresh_progress")
                    onActivated: page.model.openLibraryRefreshProgress()
                    Row {
                        width: parent.width // a full-width row lays out from the right, right to left
                        spacing: Theme.spacingS
                        Icon { name: "sync"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.get("library_refresh_progress")
                            color: Theme.accent
                            font.pixelSize: Theme.body
                        }
                    }
                }
                Text {
                    objectName: "store-connections.error"
                    width: parent.width
                    visible: page.model.errorMessage.length > 0
                    text: page.model.errorMessage
                    color: Theme.danger
                    font.pixelSize: Theme.subheadline
                    wrapMode: Text.Wrap
                    padding: Theme.spacingM
                }
            }

            Repeater {
                model: page.model.stores
                delegate: SettingsSection {
                    id: store
                    required property string code
                    required property string displayName
                    required property string statusText
                    required property string accountName
                    required property string syncedText
                    required property string capabilityText
                    required property bool showsConnect
                    required property string connectText
                    required property bool showsResync
                    required property bool showsDisconnect
                    required property bool isWorking

                    width: column.width
                    title: displayName
                    footer: capabilityText

                    Rectangle {
                        objectName: "store-connections.status." + store.code
                        width: parent.width
                        height: status.implicitHeight + 2 * Theme.spacingS
                        color: Theme.surface
                        radius: Theme.radiusS
                        Accessible.role: Accessible.StaticText
                        Accessible.name: [store.statusText, store.accountName, store.syncedText]
                                         .filter(t => t.length > 0).join(", ")
                        // Anchored and full width, so right to left the texts start at the right.
                        Column {
                            id: status
                            anchors.left: parent.left
                            anchors.leftMargin: Theme.spacingM
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 2 * Theme.spacingM - 32
                            spacing: Theme.spacingS
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignLeft // mirrored right to left, whatever the script
                                text: store.statusText
                                color: Theme.primaryText
                                font.pixelSize: Theme.body
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignLeft
                                visible: store.accountName.length > 0
                                text: store.accountName
                                color: Theme.secondaryText
                                font.pixelSize: Theme.caption
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignLeft
                                visible: store.syncedText.length > 0
                                text: store.syncedText
                                color: Theme.secondaryText
                                font.pixelSize: Theme.caption
                            }
                        }
                        RowSpinner {
                            anchors.right: parent.right
                            anchors.rightMargin: Theme.spacingM
                            anchors.verticalCenter: parent.verticalCenter
                            spinning: store.isWorking
                        }
                    }
                    StoreActionRow {
                        visible: store.showsConnect
                        identifier: "store-connections.connect." + store.code
                        icon: "link"
                        label: store.connectText
                        enabledRow: !page.model.isActionDisabled
                        onActivated: page.model.connectStore(store.code)
                    }
                    StoreActionRow {
                        visible: store.showsResync
                        identifier: "store-connections.resync." + store.code
                        icon: "sync"
                        label: Texts.get("resync_store")
                        enabledRow: !page.model.isActionDisabled
                        onActivated: page.model.resyncStore(store.code)
                    }
                    StoreActionRow {
                        visible: store.showsDisconnect
                        identifier: "store-connections.disconnect." + store.code
                        icon: "link_off"
                        label: Texts.get("disconnect_store")
                        destructive: true
                        enabledRow: !page.model.isActionDisabled
                        onActivated: page.model.askToDisconnect(store.code)
                    }
                }
            }
        }
    }

    component StoreActionRow: SettingsRow {
        id: action
        property string identifier
        property string icon
        property string label
        property bool destructive: false
        width: parent ? parent.width : 0
        accessibilityIdentifier: identifier
        Accessible.name: label
        Row {
            width: parent.width // a full-width row lays out from the right, right to left
            spacing: Theme.spacingS
            Icon {
                name: action.icon
                color: action.destructive ? Theme.danger : Theme.accent
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: action.label
                color: action.destructive ? Theme.danger : Theme.accent
                font.pixelSize: Theme.body
            }
        }
    }

    Loader {
        id: deviceCode
        anchors.fill: parent
        z: 50
        active: page.model.showsDeviceCode
        onActiveChanged: if (!active) refreshRow.forceActiveFocus()
        sourceComponent: DeviceCodeView {
            navigation: page.navigation
            title: page.model.deviceCodeTitle
            code: page.model.userCode
            verificationURL: page.model.verificationURL
            verificationURLComplete: page.model.verificationURLComplete
            accentColor: Theme.success
            onCancelled: page.model.cancelLinking()
        }
    }

    SettingsAlert {
        objectName: "store-connections.disconnect-alert"
        open: page.model.showsDisconnectAlert
        title: page.model.disconnectTitle
        message: page.model.disconnectMessage
        primaryTitle: Texts.get("disconnect_store")
        primaryIsDestructive: true
        cancelTitle: Texts.get("cancel")
        onPrimaryChosen: page.model.confirmDisconnect()
        onDismissed: {
            page.model.cancelDisconnect()
            refreshRow.forceActiveFocus()
        }
    }

    Loader {
        anchors.fill: parent
        z: 60
        active: page.model.showLibraryRefreshProgress && page.progressModel !== null
        onActiveChanged: if (!active) refreshRow.forceActiveFocus()
        sourceComponent: LibraryRefreshProgressView {
            model: page.progressModel
            navigation: page.navigation
            onClosed: page.model.libraryRefreshProgressClosed()
        }
    }
}
