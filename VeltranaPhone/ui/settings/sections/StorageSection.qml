import QtQuick
import Veltrana.Theme

// Clear the caches, or reset all data: each button only asks for its confirmation, which the
// screen's data dialog shows (DataActionsDialog).
SettingsSection {
    id: section
    required property var dataActions

    title: Texts.get("storage_and_data")

    SettingsRow {
        width: section.width
        accessibilityIdentifier: "settings.clear-cache"
        Accessible.name: Texts.get("clear_cache")
        enabledRow: !section.dataActions.dataActionsBusy
        onActivated: section.dataActions.requestClearCache()
        Row {
            width: parent.width
            spacing: Theme.spacingS
            Icon { name: "delete_sweep"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            SettingLabel {
                width: parent.width - 2 * 24 - 2 * parent.spacing
                title: Texts.get("clear_cache")
                description: Texts.get("clear_cache_description")
            }
            Icon {
                id: clearSpinner
                objectName: "settings.clear-cache.progress"
                name: "autorenew"
                size: 20
                color: Theme.secondaryText
                visible: section.dataActions.isPerformingDataAction
                anchors.verticalCenter: parent.verticalCenter
                RotationAnimation on rotation {
                    running: clearSpinner.visible && section.dataActions.isPerformingDataAction
                    from: 0; to: 360; duration: 1000; loops: Animation.Infinite
                }
            }
        }
    }
    SettingsRow {
        width: section.width
        accessibilityIdentifier: "settings.reset-all-data"
        Accessible.name: Texts.get("reset_all_data")
        enabledRow: !section.dataActions.dataActionsBusy
        onActivated: section.dataActions.requestResetAllData()
        Row {
            width: parent.width
            spacing: Theme.spacingS
            Icon { name: "delete_forever"; color: Theme.danger; anchors.verticalCenter: parent.verticalCenter }
            Column {
                width: parent.width - 24 - parent.spacing
                spacing: Theme.spacingXS
                topPadding: Theme.spacingS
                bottomPadding: Theme.spacingS
                Text { text: Texts.get("reset_all_data"); color: Theme.danger; font.pixelSize: Theme.body }
                Text {
                    width: parent.width
                    text: Texts.get("reset_all_data_description")
                    color: Theme.danger
                    font.pixelSize: Theme.caption
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
