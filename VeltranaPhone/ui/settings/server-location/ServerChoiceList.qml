import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// Regions, countries or cities: one row each, the one in use checked; a controller starts on
// the model's focus row.
ListView {
    id: list
    property ServerChoiceListModel choices
    property string checkIcon: "check"
    property color checkColor: Theme.accent
    property string footerText
    signal chosen(string key, int row)

    model: choices
    clip: true
    spacing: Theme.spacingXS
    topMargin: Theme.focusRingWidth + 1
    bottomMargin: Theme.focusRingWidth + 1
    keyNavigationEnabled: true
    focus: true
    currentIndex: choices ? choices.focusRow : -1
    footer: Text {
        width: list.width
        visible: list.footerText.length > 0
        text: list.footerText
        color: Theme.tertiaryText
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        topPadding: Theme.spacingS
        horizontalAlignment: Text.AlignLeft
    }
    delegate: Rectangle {
        id: row
        required property int index
        required property string key
        required property string title
        required property string identifier
        required property bool selected

        objectName: identifier
        width: list.width
        height: Theme.touchTarget + Theme.spacingS
        radius: Theme.radiusS
        color: mouse.pressed ? Theme.surfaceRaised : Theme.surface
        focus: ListView.isCurrentItem
        Accessible.role: Accessible.Button
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected
        Accessible.onPressAction: list.chosen(key, index)
        Keys.onReturnPressed: list.chosen(key, index)
        Keys.onEnterPressed: list.chosen(key, index)

        Text {
            anchors.left: parent.left
            anchors.right: check.left
            anchors.leftMargin: Theme.spacingM
            anchors.rightMargin: Theme.spacingS
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            color: Theme.primaryText
            font.pixelSize: Theme.body
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignLeft
        }
        Icon {
            id: check
            objectName: row.identifier + ".check"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            visible: row.selected
            name: list.checkIcon
            color: list.checkColor
            size: 22
        }
        MouseArea {
            id: mouse
            anchors.fill: parent
            onClicked: {
                list.currentIndex = row.index
                list.chosen(row.key, row.index)
            }
        }
        FocusRing {}
    }
}
