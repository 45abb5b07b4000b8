import QtQuick
import Veltrana.Theme

// The frame of every focusable settings row: a touch-sized surface that activates on a click,
// a tap, Return/Enter or Space, and passes Up/Down on along the focus chain so a controller
// walks the page row by row. Put the row's content inside.
Rectangle {
    id: row
    property string accessibilityIdentifier
    property bool enabledRow: true
    default property alias content: contentArea.data
    signal activated()

    objectName: accessibilityIdentifier
    implicitHeight: Math.max(Theme.touchTarget, contentArea.childrenRect.height + 2 * Theme.spacingXS)
    color: mouse.pressed ? Theme.surfaceRaised : Theme.surface
    radius: Theme.radiusS
    activeFocusOnTab: true
    opacity: enabledRow ? 1 : 0.5
    Accessible.role: Accessible.Button
    Accessible.focusable: true
    Accessible.onPressAction: if (enabledRow) row.activated()

    function activate() { if (enabledRow) row.activated() }

    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onSpacePressed: activate()
    Keys.onDownPressed: (event) => {
        const next = nextItemInFocusChain(true)
        if (next && next !== row) { next.forceActiveFocus(Qt.TabFocusReason); event.accepted = true }
        else event.accepted = false
    }
    Keys.onUpPressed: (event) => {
        const previous = nextItemInFocusChain(false)
        if (previous && previous !== row) { previous.forceActiveFocus(Qt.BacktabFocusReason); event.accepted = true }
        else event.accepted = false
    }

    // Below the content, so buttons inside a row take their own clicks.
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: { row.forceActiveFocus(Qt.MouseFocusReason); row.activate() }
    }
    Item {
        id: contentArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        height: childrenRect.height
    }
    FocusRing {}
}
