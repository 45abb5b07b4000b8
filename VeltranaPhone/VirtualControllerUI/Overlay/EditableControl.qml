import QtQuick
import Veltrana.VirtualController

// One control in the editor: touch selects it, dragging moves it, the handle resizes it.
Item {
    id: root
    required property ControllerViewModel view
    required property Item canvas
    property string elementId
    property string kind
    property string button
    property string side
    property string label
    readonly property bool selected: view.selectedId === elementId
    anchors.fill: parent
    objectName: "editable"

    ControlView {
        anchors.fill: parent
        kind: root.kind
        button: root.button
        side: root.side
        label: root.label
        isActive: root.selected
    }

    // Drawn rather than a Rectangle's border, which has no dashes: solid in the accent when
    // selected, a dashed white line otherwise, inside its bounds 4 points beyond the face.
    Canvas {
        id: outline
        objectName: "selectionOutline"
        anchors.fill: parent
        anchors.margins: -4
        readonly property real lineWidth: root.selected ? 2 : 1
        readonly property var dashPattern: root.selected ? [] : [5, 4]
        readonly property color strokeColor: root.selected ? ControllerTheme.accent : Qt.rgba(1, 1, 1, 0.6)
        onLineWidthChanged: requestPaint()
        onStrokeColorChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.lineWidth = lineWidth
            context.strokeStyle = strokeColor
            context.lineCap = "butt"
            context.lineJoin = "miter"
            context.miterLimit = 10
            context.setLineDash(dashPattern)
            context.lineDashOffset = 0
            const inset = lineWidth / 2
            context.beginPath()
            context.roundedRect(inset, inset, width - lineWidth, height - lineWidth, 8, 8)
            context.stroke()
        }
    }

    MouseArea {
        id: mover
        objectName: "moveArea"
        anchors.fill: parent
        preventStealing: true
        property point dragStart
        property point pressAt
        function canvasPoint(mouse) { return mapToItem(root.canvas, mouse.x, mouse.y) }
        // The first change comes on touch-down, so a touched control already snaps into place.
        onPressed: (mouse) => begin(mouse)
        function begin(mouse) {
            dragStart = root.view.elementCenter(root.elementId)
            pressAt = canvasPoint(mouse)
            root.view.selectedId = root.elementId
            root.view.moveElement(root.elementId, dragStart.x, dragStart.y)
        }
        // A quick second touch arrives as a double click; taking it keeps the drag going.
        onDoubleClicked: (mouse) => begin(mouse)
        onPositionChanged: (mouse) => {
            const at = canvasPoint(mouse)
            root.view.moveElement(root.elementId, dragStart.x + at.x - pressAt.x, dragStart.y + at.y - pressAt.y)
        }
    }

    Rectangle {
        id: handle
        objectName: "resizeHandle"
        visible: root.selected
        width: 24
        height: 24
        radius: 12
        color: ControllerTheme.accent
        x: root.width - width + 14
        y: root.height - height + 14
        ControllerIcon {
            anchors.fill: parent
            name: "open_in_full"
            size: 11
            font.bold: true
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.selected
            preventStealing: true
            property point pressAt
            property real startScale: -1
            function canvasPoint(mouse) { return mapToItem(root.canvas, mouse.x, mouse.y) }
            onPressed: (mouse) => { pressAt = canvasPoint(mouse); startScale = -1 }
            // A quick second touch arrives as a double click; taking it keeps the drag going.
            onDoubleClicked: (mouse) => { pressAt = canvasPoint(mouse); startScale = -1 }
            onPositionChanged: (mouse) => {
                const at = canvasPoint(mouse)
                const dx = at.x - pressAt.x
                const dy = at.y - pressAt.y
                // A resize starts only after 10 points of travel.
                if (startScale < 0 && Math.hypot(dx, dy) < 10)
                    return
                if (startScale < 0)
                    startScale = root.view.elementScale(root.elementId)
                root.view.resizeElement(root.elementId, root.view.handleScale(root.elementId, startScale, dx, dy))
            }
        }
    }
}
