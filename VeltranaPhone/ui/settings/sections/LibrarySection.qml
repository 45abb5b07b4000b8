import QtQuick
import Veltrana.Theme

// The connected stores page, Install-to-Play for accounts of the built-in provider, and a full
// refresh of the cloud library whose progress shows full screen.
SettingsSection {
    id: section
    property bool showsInstallToPlay: false
    property bool refreshRunning: false
    property bool canRefreshLibrary: false
    signal openStoreConnections(var fromItem)
    signal openInstallToPlay(var fromItem)
    signal refreshLibrary(var fromItem)

    title: Texts.get("library")

    SettingsRow {
        id: stores
        width: section.width
        accessibilityIdentifier: "settings.store-connections"
        Accessible.name: Texts.get("connected_stores")
        onActivated: section.openStoreConnections(stores)
        SettingLabel {
            width: parent.width
            title: Texts.get("connected_stores")
            description: Texts.get("connected_stores_description")
        }
    }
    SettingsRow {
        id: installToPlay
        width: section.width
        visible: section.showsInstallToPlay
        accessibilityIdentifier: "settings.install-to-play"
        Accessible.name: Texts.get("install_to_play")
        onActivated: section.openInstallToPlay(installToPlay)
        SettingLabel {
            width: parent.width
            title: Texts.get("install_to_play")
            description: Texts.get("install_to_play_settings_description")
        }
    }
    SettingsRow {
        id: refresh
        width: section.width
        accessibilityIdentifier: "libraryRefreshButton"
        Accessible.name: Texts.get("refresh_library")
        Accessible.description: section.refreshRunning ? Texts.get("refresh_syncing") : ""
        // A running refresh can always be opened again.
        enabledRow: section.refreshRunning || section.canRefreshLibrary
        onActivated: section.refreshLibrary(refresh)
        Row {
            width: parent.width
            spacing: Theme.spacingS
            Icon { name: "sync"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            SettingLabel {
                width: parent.width - 2 * 24 - 2 * parent.spacing
                title: Texts.get("refresh_library")
                description: Texts.get("refresh_library_description")
            }
            Icon {
                id: refreshSpinner
                name: "autorenew"
                size: 20
                color: Theme.secondaryText
                visible: section.refreshRunning
                anchors.verticalCenter: parent.verticalCenter
                RotationAnimation on rotation {
                    running: refreshSpinner.visible && section.refreshRunning
                    from: 0; to: 360; duration: 1000; loops: Animation.Infinite
                }
            }
        }
    }
}
