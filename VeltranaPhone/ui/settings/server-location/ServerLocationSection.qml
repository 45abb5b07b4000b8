import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// How sessions are routed, with the way into the server location picker (a partner's accounts
// get a notice instead), and the network test.
SettingsSection {
    id: section
    required property SettingsScreenModel screen

    title: Texts.get("server_location")

    SettingsRow {
        id: entry
        width: section.width
        visible: !section.screen.serverLocationManagedByPartner
        accessibilityIdentifier: "settings.server-location"
        Accessible.name: Texts.get("server_location")
        Accessible.description: section.screen.routingDescription
        onActivated: SettingsNavigation.push(entry, pickerPage, { picker: section.screen.makeServerLocationPicker() })

        Row {
            width: parent.width
            spacing: Theme.spacingS
            SettingLabel {
                width: parent.width - summary.width - chevron.width - 2 * parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                title: Texts.get("server_location")
                description: section.screen.routingDescription
            }
            Text {
                id: summary
                objectName: "settings.server-location.value"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, entry.width * 0.4)
                text: section.screen.routingSummary
                color: Theme.secondaryText
                font.pixelSize: Theme.body
                elide: Text.ElideRight
            }
            Icon {
                id: chevron
                anchors.verticalCenter: parent.verticalCenter
                name: entry.LayoutMirroring.enabled ? "chevron_left" : "chevron_right"
                color: Theme.tertiaryText
                size: 20
            }
        }
    }

    // Not a way in: the partner chooses the servers of its accounts.
    Rectangle {
        width: section.width
        visible: section.screen.serverLocationManagedByPartner
        objectName: "settings.server-location.partner-notice"
        implicitHeight: Math.max(Theme.touchTarget, notice.implicitHeight + 2 * Theme.spacingXS)
        height: implicitHeight
        color: Theme.surface
        radius: Theme.radiusS
        Row {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingS
            SettingLabel {
                id: notice
                width: parent.width - locked.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                title: Texts.get("server_location")
                description: section.screen.partnerNotice
            }
            Row {
                id: locked
                spacing: Theme.spacingXS
                anchors.verticalCenter: parent.verticalCenter
                Text { text: Texts.get("unavailable"); color: Theme.secondaryText; font.pixelSize: Theme.caption }
                Icon { name: "lock"; size: Theme.caption; color: Theme.secondaryText }
            }
        }
    }

    SettingsRow {
        id: networkTest
        width: section.width
        accessibilityIdentifier: "settings.network-test"
        Accessible.name: Texts.get("test_network")
        onActivated: SettingsNavigation.push(networkTest, networkTestPage, { test: section.screen.makeNetworkTest() })
        SettingLabel {
            width: parent.width
            title: Texts.get("test_network")
            description: Texts.get("test_network_description")
        }
    }

    Component {
        id: pickerPage
        ServerLocationPickerPage {}
    }
    Component {
        id: networkTestPage
        NetworkTestPage {}
    }
}
