import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Settings

// The options of one setting in their groups: the current one checked, locked ones greyed with
// a lock; activating a locked one explains why instead of choosing it. Opens with focus on the
// current option.
FocusScope {
    id: page
    required property SettingSelection selection

    objectName: selection.accessibilityIdentifier + ".page"
    Accessible.name: selection.title
    Component.onCompleted: {
        selection.pageOpened()
        list.currentIndex = Math.max(selection.currentRow, 0)
        list.positionViewAtIndex(list.currentIndex, ListView.Contain)
        list.forceActiveFocus()
    }

    function activateRow(index) {
        if (page.selection.activate(index))
            SettingsNavigation.pop(page)
    }

    Rectangle { anchors.fill: parent; color: Theme.background }

    ListView {
        id: list
        objectName: page.selection.accessibilityIdentifier + ".list"
        anchors.fill: parent
        anchors.margins: Theme.spacingM
        focus: true
        clip: true
        spacing: Theme.spacingS
        // Room for the focus ring, which is drawn outside a row.
        topMargin: Theme.focusRingWidth + 1
        bottomMargin: Theme.focusRingWidth + 1
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        model: page.selection.options
        header: SettingsPageTitle {
            width: list.width
            text: page.selection.title
            accessibilityIdentifier: page.selection.accessibilityIdentifier + ".title"
            bottomPadding: Theme.spacingM
        }
        section.property: "groupKey"
        section.delegate: Item {
            required property string section
            width: list.width
            height: header.visible ? header.implicitHeight : 0
            // ListView shows every section item itself; the untitled group's header stays empty.
            Text {
                id: header
                objectName: page.selection.accessibilityIdentifier + ".group." + parent.section
                width: parent.width
                visible: parent.section !== "__default"
                text: parent.section
                color: Theme.secondaryText
                font.pixelSize: Theme.footnote
                font.capitalization: Font.AllUppercase
                topPadding: Theme.spacingM
                bottomPadding: Theme.spacingXS
                elide: Text.ElideRight
                maximumLineCount: 1
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        delegate: Rectangle {
            id: option
            required property int index
            required property string displayText
            required property string icon
            required property string identifier
            required property bool available
            required property bool selected
            required property string reason

            objectName: identifier
            width: list.width
            height: Math.max(Theme.touchTarget, optionRow.implicitHeight + 2 * Theme.spacingS)
            radius: Theme.radiusS
            color: optionMouse.pressed ? Theme.surfaceRaised : Theme.surface
            focus: ListView.isCurrentItem
            Accessible.role: Accessible.Button
            Accessible.name: displayText
            Accessible.description: available ? "" : reason
            Accessible.checkable: true
            Accessible.checked: selected
            Accessible.focusable: true
            Accessible.onPressAction: page.activateRow(index)
            Keys.onReturnPressed: page.activateRow(index)
            Keys.onEnterPressed: page.activateRow(index)
            Keys.onSpacePressed: page.activateRow(index)

            Row {
                id: optionRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Theme.spacingM
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                spacing: 20
                readonly property color tint: option.available ? Theme.primaryText : Theme.secondaryText

                Icon {
                    visible: option.icon.length > 0
                    width: 56
                    name: option.icon
                    size: Theme.headline
                    color: optionRow.tint
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: option.identifier + ".text"
                    width: optionRow.width - (option.icon.length > 0 ? 56 + optionRow.spacing : 0)
                           - trailing.width - optionRow.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: option.displayText
                    color: optionRow.tint
                    font.pixelSize: Theme.headline
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignLeft
                }
                Row {
                    id: trailing
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.spacingS
                    Icon {
                        objectName: option.identifier + ".check"
                        visible: option.selected
                        name: "check_circle"
                        size: Theme.title3
                        color: Theme.success
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Row {
                        objectName: option.identifier + ".lock"
                        visible: !option.available
                        spacing: Theme.spacingXS
                        anchors.verticalCenter: parent.verticalCenter
                        Text {
                            text: Texts.get("unavailable")
                            color: Theme.secondaryText
                            font.pixelSize: Theme.caption
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Icon {
                            name: "lock"
                            size: Theme.caption
                            color: Theme.secondaryText
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
            MouseArea {
                id: optionMouse
                anchors.fill: parent
                onClicked: {
                    list.currentIndex = option.index
                    page.activateRow(option.index)
                }
            }
            FocusRing {}
        }
    }

    SettingsAlert {
        id: alert
        objectName: page.selection.accessibilityIdentifier + ".alert"
        open: page.selection.alertVisible
        title: page.selection.alertTitle
        message: page.selection.alertMessage
        primaryTitle: page.selection.alertRecoveryTitle
        onPrimaryChosen: page.selection.runRecoveryAction()
        onDismissed: {
            page.selection.dismissAlert()
            list.forceActiveFocus()
        }
    }
}
