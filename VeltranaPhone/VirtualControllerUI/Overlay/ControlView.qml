import QtQuick

// The face of one control, filling its frame. Everything it shows comes from its properties.
Item {
    id: root
    property string kind            // "button", "trigger", "stick", "dpad"
    property string button          // the ButtonID's raw value for buttons
    property string side            // "left" or "right" for triggers and sticks
    property string label
    property int buttons: 0         // the pad state's buttons
    property bool hasStickVisual: false
    property point knob: Qt.point(0, 0)
    property point baseOffset: Qt.point(0, 0)
    property bool isActive: false

    // Pad button bits, as GamepadButtons holds them.
    readonly property int dpadUp: 0x0001
    readonly property int dpadDown: 0x0002
    readonly property int dpadLeft: 0x0004
    readonly property int dpadRight: 0x0008

    // ButtonID → tint and icon; the other buttons show their short label in white.
    readonly property var buttonLooks: ({
        "a": { tint: ControllerTheme.green },
        "b": { tint: ControllerTheme.red },
        "x": { tint: ControllerTheme.blue },
        "y": { tint: ControllerTheme.yellow },
        "back": { symbol: "filter_none" },
        "start": { symbol: "menu" },
        "guide": { symbol: "home" }
    })

    Loader {
        anchors.fill: parent
        sourceComponent: root.kind === "stick" ? stickFace
                       : root.kind === "dpad" ? dpadFace
                       : face
    }

    component Face: Item {
        id: faceRoot
        property real radius: 0
        property string faceLabel
        property string symbol
        property color tint: "white"
        property bool pressed: false
        readonly property real side: Math.min(width, height)
        objectName: "face"
        scale: pressed ? 0.94 : 1
        Rectangle {
            objectName: "faceShape"
            anchors.fill: parent
            radius: faceRoot.radius
            color: Qt.rgba(1, 1, 1, faceRoot.pressed ? 0.45 : 0.15)
            border.color: Qt.rgba(1, 1, 1, 0.7)
            border.width: 1.5
        }
        ControllerIcon {
            objectName: "faceSymbol"
            visible: faceRoot.symbol !== ""
            anchors.fill: parent
            name: faceRoot.symbol
            size: 0.38 * faceRoot.side
            color: faceRoot.tint
        }
        Text {
            objectName: "faceLabel"
            visible: faceRoot.symbol === "" && faceRoot.faceLabel !== ""
            anchors.fill: parent
            text: faceRoot.faceLabel
            color: faceRoot.tint
            font.pixelSize: 0.42 * faceRoot.side
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 0.21 * faceRoot.side
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Component {
        id: face
        Face {
            readonly property var look: root.kind === "button" ? (root.buttonLooks[root.button] || {}) : ({})
            readonly property bool round: root.kind === "button" && root.button !== "leftShoulder" && root.button !== "rightShoulder"
            // Circles for round buttons, capsules for the bumpers, rounded rectangles for triggers.
            radius: root.kind === "trigger" ? 10 : round ? Math.min(width, height) / 2 : height / 2
            faceLabel: look.symbol ? "" : root.label
            symbol: look.symbol || ""
            tint: look.tint || "white"
            pressed: root.isActive
        }
    }

    Component {
        id: stickFace
        Item {
            id: stick
            objectName: "stickFace"
            readonly property real side: Math.min(width, height)
            readonly property real knobSize: 0.45 * side
            readonly property real travel: (side - knobSize) / 2
            Item {
                id: stickBody
                width: stick.side
                height: stick.side
                x: (stick.width - width) / 2 + (root.hasStickVisual ? root.baseOffset.x : 0)
                y: (stick.height - height) / 2 + (root.hasStickVisual ? root.baseOffset.y : 0)
                Rectangle {
                    objectName: "stickRing"
                    anchors.fill: parent
                    radius: width / 2
                    color: Qt.rgba(1, 1, 1, 0.1)
                    border.color: Qt.rgba(1, 1, 1, 0.6)
                    border.width: 1.5
                }
                Rectangle {
                    objectName: "stickKnob"
                    width: stick.knobSize
                    height: width
                    radius: width / 2
                    x: (stickBody.width - width) / 2 + (root.hasStickVisual ? root.knob.x * stick.travel : 0)
                    y: (stickBody.height - height) / 2 + (root.hasStickVisual ? root.knob.y * stick.travel : 0)
                    color: Qt.rgba(1, 1, 1, root.hasStickVisual ? 0.55 : 0.3)
                    Text {
                        anchors.centerIn: parent
                        text: root.label
                        color: "white"
                        font.pixelSize: Math.max(1, 0.35 * stick.knobSize)
                        font.bold: true
                    }
                }
            }
        }
    }

    Component {
        id: dpadFace
        Item {
            id: dpad
            objectName: "dpadFace"
            readonly property real unit: Math.min(width, height) / 3
            Rectangle {
                width: dpad.unit
                height: dpad.unit
                anchors.centerIn: parent
                color: Qt.rgba(1, 1, 1, 0.15)
            }
            Repeater {
                model: [
                    { name: "up", bit: root.dpadUp, dx: 0, dy: -1, symbol: "arrow_drop_up" },
                    { name: "down", bit: root.dpadDown, dx: 0, dy: 1, symbol: "arrow_drop_down" },
                    { name: "left", bit: root.dpadLeft, dx: -1, dy: 0, symbol: "arrow_left" },
                    { name: "right", bit: root.dpadRight, dx: 1, dy: 0, symbol: "arrow_right" }
                ]
                delegate: Rectangle {
                    required property var modelData
                    readonly property bool lit: (root.buttons & modelData.bit) !== 0
                    objectName: "dpadArm_" + modelData.name
                    width: dpad.unit
                    height: dpad.unit
                    radius: 0.2 * dpad.unit
                    x: (dpad.width - width) / 2 + modelData.dx * dpad.unit
                    y: (dpad.height - height) / 2 + modelData.dy * dpad.unit
                    color: Qt.rgba(1, 1, 1, lit ? 0.45 : 0.15)
                    border.color: Qt.rgba(1, 1, 1, 0.7)
                    border.width: 1.5
                    ControllerIcon {
                        anchors.fill: parent
                        name: modelData.symbol
                        size: Math.max(1, 0.35 * dpad.unit * 1.6)
                    }
                }
            }
        }
    }
}
