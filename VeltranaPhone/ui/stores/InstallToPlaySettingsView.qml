import QtQuick
import Veltrana.Theme
import Veltrana.Settings
import Veltrana.Navigation

// Whether the membership gives install-to-play access, and the account's cloud storage; the
// account page (a QR code and a link) sends the user to manage both on another device.
FocusScope {
    id: page
    required property var model
    // The interface's navigation coordinator: the page and its account page are modal contexts.
    property UIControllerNavigationCoordinator navigation: null

    objectName: "settings.install-to-play.page"
    Accessible.name: objectName
    focus: true
    Component.onCompleted: {
        page.model.appeared()
        manage.forceActiveFocus()
    }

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
                    text: Texts.get("install_to_play")
                    // A product name in Latin letters still starts at the right right to left.
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.primaryText
                    font.pixelSize: Theme.title2
                    font.bold: true
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    width: parent.width
                    text: Texts.get("install_to_play_settings_description")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.body
                    wrapMode: Text.Wrap
                }
            }

            SettingsSection {
                width: parent.width
                SettingsRow {
                    width: parent.width
                    accessibilityIdentifier: "install-to-play.refresh"
                    Accessible.name: Texts.get("gfn_game_check_status")
                    enabledRow: !page.model.isLoading
                    onActivated: page.model.requestRefresh()
                    Row {
                        width: parent.width // a full-width row lays out from the right, right to left
                        spacing: Theme.spacingS
                        Icon { name: "refresh"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            width: parent.width - 2 * 24 - 2 * Theme.spacingS
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.get("gfn_game_check_status")
                            color: Theme.accent
                            font.pixelSize: Theme.body
                        }
                        RowSpinner {
                            objectName: "install-to-play.refresh.spinner"
                            spinning: page.model.isLoading
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                ValueRow {
                    objectName: "install-to-play.access"
                    title: Texts.get("access")
                    value: page.model.accessText
                }
                ValueRow {
                    objectName: "install-to-play.membership"
                    visible: page.model.hasSubscription
                    title: Texts.get("membership")
                    value: page.model.membershipTier
                }
                Text {
                    width: parent.width
                    visible: page.model.refreshFailed
                    text: Texts.get("install_to_play_status_failed")
                    color: Theme.danger
                    font.pixelSize: Theme.subheadline
                    wrapMode: Text.Wrap
                    padding: Theme.spacingM
                }
            }

            SettingsSection {
                width: parent.width
                title: Texts.get("cloud_storage")
                Repeater {
                    model: page.model.storageRows
                    delegate: ValueRow {
                        required property var modelData
                        title: modelData.title
                        value: modelData.value
                        note: modelData.kind !== "value"
                        small: modelData.kind === "caption"
                    }
                }
                SettingsRow {
                    id: manage
                    width: parent.width
                    accessibilityIdentifier: "install-to-play.manage-storage"
                    Accessible.name: Texts.get("manage_cloud_storage")
                    onActivated: page.model.openAccount()
                    Row {
                        width: parent.width
                        spacing: Theme.spacingS
                        Icon { name: "qr_code_2"; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.get("manage_cloud_storage")
                            color: Theme.accent
                            font.pixelSize: Theme.body
                        }
                    }
                }
            }
        }
    }

    component ValueRow: Rectangle {
        id: valueRow
        property string title
        property string value
        property bool note: false
        property bool small: false
        width: parent ? parent.width : 0
        height: Math.max(Theme.touchTarget, content.implicitHeight + 2 * Theme.spacingS)
        color: Theme.surface
        radius: Theme.radiusS
        Accessible.role: Accessible.StaticText
        Accessible.name: title.length > 0 ? title + ", " + value : value
        Item {
            id: content
            x: Theme.spacingM
            width: parent.width - 2 * Theme.spacingM
            implicitHeight: Math.max(titleText.implicitHeight, valueText.implicitHeight)
            height: implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            Text {
                id: titleText
                anchors.left: parent.left
                visible: !valueRow.note
                text: valueRow.title
                color: Theme.primaryText
                font.pixelSize: Theme.body
            }
            Text {
                id: valueText
                objectName: valueRow.objectName.length > 0 ? valueRow.objectName + ".value" : ""
                anchors.right: valueRow.note ? undefined : parent.right
                width: valueRow.note ? parent.width : Math.min(implicitWidth, parent.width - titleText.implicitWidth - Theme.spacingM)
                text: valueRow.value
                color: Theme.secondaryText
                font.pixelSize: valueRow.small ? Theme.caption : Theme.body
                wrapMode: Text.Wrap
                horizontalAlignment: valueRow.note ? Text.AlignLeft : Text.AlignRight
            }
        }
    }

    Loader {
        anchors.fill: parent
        z: 50
        active: page.model.showAccount
        onActiveChanged: if (!active) manage.forceActiveFocus()
        sourceComponent: InstallToPlayAccountView {
            navigation: page.navigation
            accountURL: page.model.accountURL
            onClosed: page.model.accountClosed()
        }
    }
}
