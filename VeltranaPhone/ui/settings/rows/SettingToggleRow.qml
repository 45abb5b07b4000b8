import QtQuick
import Veltrana.Theme

// A switch with a two-line label; activating the row flips it.
SettingsRow {
    id: row
    property string title
    property string description
    // A description that says why the switch is locked reads in the warning colour.
    property bool descriptionIsWarning: false
    property bool checked: false
    signal toggled(bool checked)

    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: checked
    onActivated: row.toggled(!row.checked)

    Item {
        width: parent.width
        height: Math.max(label.implicitHeight, track.height)
        SettingLabel {
            id: label
            anchors.left: parent.left
            anchors.right: track.left
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            title: row.title
            description: row.description
            descriptionIsWarning: row.descriptionIsWarning
        }
        Rectangle {
            id: track
            objectName: row.accessibilityIdentifier + ".switch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 52
            height: 32
            radius: height / 2
            color: row.checked ? Theme.success : Theme.separator
            Rectangle {
                width: 28
                height: 28
                radius: 14
                y: 2
                x: row.checked ? track.width - width - 2 : 2
                color: "white"
                Behavior on x { NumberAnimation { duration: Theme.fast } }
            }
        }
    }
}
