import QtQuick
import Veltrana.Theme

// One tab of the main tab view: its icon over (bottom bar) or beside (side bar) its title.
Rectangle {
    id: button

    property string iconName
    property string title
    property bool selected: false
    property bool sideBar: false
    signal activated()

    implicitWidth: sideBar ? 220 : 96
    implicitHeight: sideBar ? Theme.touchTarget + Theme.spacingS : Theme.touchTarget + Theme.spacingM
    radius: Theme.radiusS
    color: selected && sideBar ? Theme.surfaceRaised : "transparent"
    activeFocusOnTab: true

    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.onPressAction: activated()
    Keys.onReturnPressed: activated()
    Keys.onEnterPressed: activated()
    Keys.onSpacePressed: activated()

    Grid {
        anchors.centerIn: sideBar ? undefined : parent
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: sideBar ? parent.left : undefined
        anchors.leftMargin: Theme.spacingM
        columns: sideBar ? 2 : 1
        columnSpacing: Theme.spacingM
        rowSpacing: 2
        horizontalItemAlignment: Grid.AlignHCenter
        verticalItemAlignment: Grid.AlignVCenter

        Icon {
            name: button.iconName
            size: 24
            color: button.selected ? Theme.accent : Theme.secondaryText
        }
        Text {
            text: button.title
            color: button.selected ? Theme.primaryText : Theme.secondaryText
            font.pixelSize: sideBar ? Theme.callout : Theme.caption
            font.bold: button.selected
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: { button.forceActiveFocus(); button.activated() }
    }

    FocusRing {}
}
