import QtQuick
import QtQuick.Controls
import Veltrana.Theme

// A button of the sign-in screens: tinted, at least a thumb high, pressed by Return or Enter
// as well (a controller's A arrives as Return), with the focus ring.
Button {
    id: control

    property color tint: Theme.surfaceRaised
    property bool prominent: false
    property string iconName: ""
    property int fontSize: Theme.headline
    property bool bold: true

    activeFocusOnTab: true
    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(Theme.touchTarget, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.spacingM
    rightPadding: Theme.spacingM
    Accessible.name: text

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: Row {
        spacing: Theme.spacingS
        // The icon leads in both directions. An inherited mirroring already turns the row round,
        // so it is set from the button's own state rather than reversed a second time.
        LayoutMirroring.enabled: control.mirrored
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: control.fontSize + 4
            color: label.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            text: control.text
            font.pixelSize: control.fontSize
            font.bold: control.bold
            color: control.prominent ? Theme.textOnAccent : Theme.primaryText
            opacity: control.enabled ? 1 : 0.45
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: Theme.radiusM
        color: control.prominent ? control.tint : Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.28)
        opacity: control.down ? 0.7 : (control.enabled ? 1 : 0.5)
        border.width: control.prominent ? 0 : 1
        border.color: Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.6)
    }
    FocusRing {}
}
