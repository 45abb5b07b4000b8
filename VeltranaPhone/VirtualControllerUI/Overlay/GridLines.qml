import QtQuick

// The editor's grid; every line sits at a product of the spacing, up to and including the edge.
Item {
    id: grid
    property real spacing: 32
    readonly property int verticalCount: spacing > 0 ? Math.floor(width / spacing) + 1 : 0
    readonly property int horizontalCount: spacing > 0 ? Math.floor(height / spacing) + 1 : 0
    enabled: false

    Repeater {
        model: grid.verticalCount
        Rectangle {
            required property int index
            x: index * grid.spacing - 0.5
            width: 1
            height: grid.height
            color: Qt.rgba(1, 1, 1, 0.08)
        }
    }
    Repeater {
        model: grid.horizontalCount
        Rectangle {
            required property int index
            y: index * grid.spacing - 0.5
            height: 1
            width: grid.width
            color: Qt.rgba(1, 1, 1, 0.08)
        }
    }
}
