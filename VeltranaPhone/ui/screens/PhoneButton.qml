import QtQuick
import Veltrana.Theme

// The screens' one button: mouse, touch, Return/Enter/Space and the controller's A all press it.
// `kind` picks the look: "prominent" (filled with the tint), "bordered" (tinted outline and text),
// "destructive" (bordered in the danger colour) or "plain".
Rectangle {
    id: button

    property string text
    property string icon
    property string kind: "bordered"
    property color tint: Theme.accent
    property bool iconOnly: false
    property bool busy: false
    property int fontSize: Theme.callout
    property bool bold: false
    signal clicked()

    readonly property color foreground: kind === "prominent" ? Theme.textOnAccent
                                        : kind === "destructive" ? Theme.danger
                                        : kind === "plain" ? Theme.primaryText : tint

    implicitHeight: Theme.touchTarget
    implicitWidth: Math.max(Theme.touchTarget, content.implicitWidth + 2 * Theme.spacingM)
    radius: height / 2
    color: kind === "prominent" ? tint
           : kind === "plain" ? "transparent"
           : Qt.rgba(foreground.r, foreground.g, foreground.b, 0.16)
    opacity: enabled ? (tap.pressed ? 0.7 : 1.0) : 0.45
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    function press() {
        if (enabled && !busy)
            clicked()
    }

    Keys.onReturnPressed: press()
    Keys.onEnterPressed: press()
    Keys.onSpacePressed: press()

    TapHandler {
        id: tap
        gesturePolicy: TapHandler.WithinBounds
        onTapped: button.press()
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: Theme.spacingXS + 2
        visible: !button.busy
        Icon {
            visible: button.icon !== ""
            name: button.icon
            size: button.fontSize + 4
            color: button.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            visible: !button.iconOnly && button.text !== ""
            text: button.text
            color: button.foreground
            font.pixelSize: button.fontSize
            font.bold: button.bold
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    PhoneSpinner {
        anchors.centerIn: parent
        visible: button.busy
        running: visible
        size: button.height * 0.5
        color: button.foreground
    }

    FocusRing {}
}
