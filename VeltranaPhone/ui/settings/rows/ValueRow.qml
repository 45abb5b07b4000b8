import QtQuick
import Veltrana.Theme

// A read-only row: a label and its value.
Rectangle {
    id: row
    property string title
    property string value

    width: parent ? parent.width : 0
    height: Theme.touchTarget
    color: Theme.surface
    radius: Theme.radiusS
    Accessible.role: Accessible.StaticText
    Accessible.name: title
    Accessible.description: value
    // Anchored, not placed by x: right to left, the title moves to the right edge.
    // Named after the row when it has a name, for the tests that read what it says.
    Text {
        objectName: row.objectName.length > 0 ? row.objectName + ".title" : ""
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        color: Theme.primaryText
        font.pixelSize: Theme.body
    }
    Text {
        objectName: row.objectName.length > 0 ? row.objectName + ".value" : ""
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        text: row.value
        color: Theme.secondaryText
        font.pixelSize: Theme.body
    }
}
