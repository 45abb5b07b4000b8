import QtQuick
import Veltrana.Theme

// A text button of the settings pages and alerts.
Rectangle {
    id: button
    property string text
    property bool destructive: false
    property bool prominent: false
    signal clicked()

    objectName: "settings.button"
    implicitWidth: Math.max(label.implicitWidth + 2 * Theme.spacingM, 96)
    implicitHeight: Theme.touchTarget
    radius: Theme.radiusS
    color: prominent ? Theme.accent : (mouse.pressed ? Theme.surfaceRaised : Theme.surface)
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        color: button.destructive ? Theme.danger : (button.prominent ? Theme.textOnAccent : Theme.accent)
        font.pixelSize: Theme.body
        font.bold: button.prominent
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: button.clicked()
    }
    FocusRing {}
}
