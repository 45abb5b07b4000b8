import QtQuick
import Veltrana.VirtualController

// The on-screen controller over the stream: the faces of the current layout, every touch to the
// model while playing, and the editor canvas while editing. Give it the stream's ControllerModel
// and the area it covers; it reports that area to the model as the canvas.
Item {
    id: root
    objectName: "controllerOverlay"
    required property ControllerModel model
    // Whether a mouse press plays like a finger; the stream screen gives the mouse to the game.
    property bool mouseAsTouch: true
    readonly property ControllerViewModel view: viewModel
    // Where the controls sit, in this item's coordinates, for what must not cover them.
    readonly property var controlFrames: viewModel.controlFrames

    ControllerViewModel {
        id: viewModel
        model: root.model
        canvasSize: Qt.size(root.width, root.height)
        onScreen: root.visible
    }

    // Editor background: dims the stream; a tap on empty canvas clears the selection and a pinch
    // resizes the selected control.
    Rectangle {
        id: dimming
        objectName: "editorDimming"
        visible: viewModel.editing
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
        // A mouse area like the controls' own, so a touch that a control took never reaches it.
        MouseArea {
            objectName: "editorCanvasTap"
            anchors.fill: parent
            enabled: viewModel.editing
            onClicked: viewModel.selectedId = ""
            onDoubleClicked: viewModel.selectedId = ""
        }
        PinchHandler {
            enabled: viewModel.editing
            target: null
            minimumScale: 0.01
            onActiveScaleChanged: if (active) viewModel.pinchChanged(activeScale)
            onActiveChanged: if (!active) viewModel.pinchEnded()
        }
    }

    GridLines {
        objectName: "editorGrid"
        visible: viewModel.editing && viewModel.snapToGrid
        anchors.fill: parent
        spacing: 32
    }

    Repeater {
        id: controls
        model: viewModel.elements
        delegate: Item {
            id: control
            required property string elementId
            required property string kind
            required property string button
            required property string side
            required property string label
            required property rect frame
            required property real scale
            required property bool active
            required property bool hasStickVisual
            required property point knob
            required property point baseOffset
            objectName: "control_" + elementId
            x: frame.x
            y: frame.y
            width: frame.width
            height: frame.height

            Loader {
                anchors.fill: parent
                sourceComponent: viewModel.editing ? editable : playing
            }
            Component {
                id: playing
                ControlView {
                    objectName: "controlFace"
                    kind: control.kind
                    button: control.button
                    side: control.side
                    label: control.label
                    buttons: viewModel.buttons
                    hasStickVisual: control.hasStickVisual
                    knob: control.knob
                    baseOffset: control.baseOffset
                    isActive: control.active
                    opacity: viewModel.opacity * (control.active ? 1.0 : 0.8)
                }
            }
            Component {
                id: editable
                EditableControl {
                    view: viewModel
                    canvas: root
                    elementId: control.elementId
                    kind: control.kind
                    button: control.button
                    side: control.side
                    label: control.label
                    opacity: viewModel.opacity
                }
            }
        }
    }

    // Above every control while playing: the model decides what each finger does.
    MultiTouchView {
        objectName: "touchCapture"
        visible: !viewModel.editing
        enabled: !viewModel.editing
        anchors.fill: parent
        model: viewModel.editing ? null : root.model
        mouseAsTouch: root.mouseAsTouch
    }
}
