import QtQuick
import QtQuick.Controls

// A bordered button of the stream screen with a clear focus ring, for mouse, touch and pads.
Button {
    id: control
    property color tint: StreamTheme.primary
    property bool prominent: false

    implicitHeight: Math.max(StreamTheme.touchTarget, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 18
    rightPadding: 18
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Text {
        text: control.text
        font.pixelSize: StreamTheme.body
        font.weight: Font.DemiBold
        color: control.prominent ? "white" : control.tint
        opacity: control.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 10
        color: control.prominent ? control.tint : Qt.rgba(control.tint.r, control.tint.g, control.tint.b,
                                                           control.down ? 0.35 : 0.2)
        opacity: control.enabled ? 1 : 0.5
        border.width: control.activeFocus ? 3 : 0
        border.color: StreamTheme.focusRing
    }
}
