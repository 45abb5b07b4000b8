import QtQuick
import QtQuick.Controls

// A bordered button of the stream screen with a clear focus ring, for mouse, touch and pads.
Button {
    id: control
    property color tint: StreamTheme.primary
    property bool prominent: false
    // The glyph before the label, by its ligature name in the app's icon font; none when empty.
    property string symbol: ""

    // From the label's own width: the row's would come back through the label, which fills what
    // the button leaves it, and a button sized by its content (in a row of buttons) had none.
    implicitWidth: leftPadding + rightPadding + (glyph.visible ? glyph.implicitWidth + content.spacing : 0) + label.implicitWidth
    implicitHeight: Math.max(StreamTheme.touchTarget, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 18
    rightPadding: 18
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Row {
        id: content
        spacing: 10
        opacity: control.enabled ? 1 : 0.4
        Text {
            id: glyph
            objectName: control.objectName.length > 0 ? control.objectName + ".symbol" : ""
            visible: control.symbol.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: control.symbol
            textFormat: Text.PlainText
            font.family: StreamTheme.iconFamily
            font.pixelSize: StreamTheme.body + 3
            color: label.color
            Accessible.ignored: true
        }
        Text {
            id: label
            objectName: control.objectName.length > 0 ? control.objectName + ".label" : ""
            width: Math.min(implicitWidth, control.availableWidth - (glyph.visible ? glyph.width + parent.spacing : 0))
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            font.pixelSize: StreamTheme.body
            font.weight: Font.DemiBold
            color: control.prominent ? "white" : control.tint
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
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
