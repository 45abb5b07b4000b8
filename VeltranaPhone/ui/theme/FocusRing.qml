import QtQuick

// Put inside a focusable item: a clear ring around it while it has keyboard (or controller) focus.
Rectangle {
    anchors.fill: parent
    anchors.margins: -(Theme.focusRingWidth + 1)
    radius: (parent && parent.radius !== undefined ? parent.radius : 0) + Theme.focusRingWidth + 1
    color: "transparent"
    border.color: Theme.focusRing
    border.width: Theme.focusRingWidth
    visible: parent ? parent.activeFocus : false
    z: 1000
}
