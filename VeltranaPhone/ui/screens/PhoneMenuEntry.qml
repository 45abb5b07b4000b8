import QtQuick
import Veltrana.Theme

// One entry of a menu: a symbol and a label, pressed by tap, click, Return or the A button.
Rectangle {
    id: entry

    property string text
    property string icon
    signal clicked()

    implicitWidth: Math.max(220, row.implicitWidth + 2 * Theme.spacingM)
    implicitHeight: Theme.touchTarget
    radius: Theme.radiusS
    color: activeFocus || hover.hovered ? Theme.surface : "transparent"
    activeFocusOnTab: true

    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    Accessible.onPressAction: clicked()

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()

    HoverHandler { id: hover }
    TapHandler { onTapped: entry.clicked() }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingM
        spacing: Theme.spacingS + 2
        Icon {
            name: entry.icon
            size: 20
            color: Theme.primaryText
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: entry.text
            color: Theme.primaryText
            font.pixelSize: Theme.body
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    FocusRing {}
}
