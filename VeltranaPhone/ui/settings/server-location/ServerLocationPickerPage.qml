import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// Automatic, a region or a dedicated server. Every selection returns to the settings root.
ServerPickerScreen {
    id: page
    required property ServerLocationPicker picker

    title: Texts.get("server_location")
    accessibilityIdentifier: "settings.server-location.page"
    Component.onCompleted: {
        picker.loadServerInfo()
        choices.currentIndex = picker.currentChoice
        choices.forceActiveFocus()
    }
    Component.onDestruction: picker.destroy()

    Connections {
        target: page.picker
        function onSelectionCompleted() { SettingsNavigation.popToRoot(page) }
    }

    ListView {
        id: choices
        anchors.fill: parent
        spacing: Theme.spacingXS
        topMargin: Theme.focusRingWidth + 1
        keyNavigationEnabled: true
        focus: true
        interactive: false
        model: [
            { title: Texts.get("automatic"), subtitle: page.picker.automaticDescription, identifier: "settings.server-location.automatic" },
            { title: Texts.get("region"), subtitle: page.picker.regionDescription, identifier: "settings.server-location.region" },
            { title: Texts.get("servers"), subtitle: page.picker.serversDescription, identifier: "settings.server-location.servers" }
        ]
        delegate: Rectangle {
            id: choice
            required property int index
            required property var modelData

            objectName: modelData.identifier
            width: choices.width
            height: Math.max(Theme.touchTarget, label.implicitHeight + 2 * Theme.spacingS)
            radius: Theme.radiusS
            color: mouse.pressed ? Theme.surfaceRaised : Theme.surface
            focus: ListView.isCurrentItem
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            Accessible.description: modelData.subtitle
            Keys.onReturnPressed: activate()
            Keys.onEnterPressed: activate()

            function activate() {
                if (index === 0)
                    page.picker.selectAutomatic()
                else if (index === 1)
                    SettingsNavigation.push(choice, regionPage, { picker: page.picker })
                else
                    SettingsNavigation.push(choice, countryPage, { picker: page.picker })
            }

            Row {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Theme.spacingM
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                spacing: 20
                Column {
                    id: label
                    width: parent.width - check.width - parent.spacing
                    spacing: Theme.spacingXS
                    Text {
                        width: parent.width
                        text: choice.modelData.title
                        color: Theme.primaryText
                        font.pixelSize: Theme.body
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        objectName: choice.modelData.identifier + ".subtitle"
                        width: parent.width
                        text: choice.modelData.subtitle
                        color: Theme.secondaryText
                        font.pixelSize: Theme.caption
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                Icon {
                    id: check
                    objectName: choice.modelData.identifier + ".check"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: page.picker.currentChoice === choice.index
                    name: "check"
                    color: Theme.accent
                    size: 22
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                onClicked: {
                    choices.currentIndex = choice.index
                    choice.activate()
                }
            }
            FocusRing {}
        }
    }

    Component {
        id: regionPage
        RegionPickerPage {}
    }
    Component {
        id: countryPage
        ServerCountryPage {}
    }
}
