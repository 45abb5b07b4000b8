import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// A setting's row: its title, optional description and current choice; activating it opens
// its selection page on the settings stack.
SettingsRow {
    id: row
    required property SettingSelection selection

    accessibilityIdentifier: selection.accessibilityIdentifier
    Accessible.name: selection.title
    Accessible.description: selection.description
    onActivated: SettingsNavigation.push(row, selectionPage, { selection: row.selection })

    Component {
        id: selectionPage
        SettingSelectionPage {}
    }

    Row {
        width: parent.width
        spacing: Theme.spacingS
        SettingLabel {
            id: label
            width: parent.width - valueText.width - chevron.width - 2 * parent.spacing
            anchors.verticalCenter: parent.verticalCenter
            title: row.selection.title
            description: row.selection.description
            descriptionIsWarning: row.selection.descriptionIsWarning
        }
        Text {
            id: valueText
            objectName: row.accessibilityIdentifier + ".value"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, row.width * 0.45)
            text: row.selection.valueText
            color: Theme.secondaryText
            font.pixelSize: Theme.body
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
        }
        Icon {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            name: row.LayoutMirroring.enabled ? "chevron_left" : "chevron_right"
            color: Theme.tertiaryText
            size: 20
        }
    }
}
