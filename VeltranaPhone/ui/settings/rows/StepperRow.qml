import QtQuick
import Veltrana.Theme

// A setting moved with minus and plus: its two-line label, then the buttons around the value.
// `identifier` names the row; the buttons and value extend it with ".decrement", ".value" and
// ".increment".
Rectangle {
    id: row
    property string identifier
    property string title
    property string description
    property string valueText
    property int valueWidth: 64
    property bool decrementEnabled: true
    property bool incrementEnabled: true
    property bool enabledRow: true
    signal stepped(int direction)

    // Up and down leave the row, as on every other row: a controller walks the page with them and
    // would otherwise stop here. Left and right move between the two buttons.
    function leave(event, forward) {
        const next = forward ? plus.nextItemInFocusChain(true) : minus.nextItemInFocusChain(false)
        if (next && next !== minus && next !== plus) {
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    objectName: identifier
    width: parent ? parent.width : 0
    height: Math.max(Theme.touchTarget, Math.max(label.implicitHeight, controls.height) + 2 * Theme.spacingXS)
    color: Theme.surface
    radius: Theme.radiusS
    opacity: enabledRow ? 1 : 0.5

    SettingLabel {
        id: label
        anchors.left: parent.left
        anchors.leftMargin: Theme.spacingM
        width: parent.width - controls.width - 3 * Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        title: row.title
        description: row.description
    }
    Row {
        id: controls
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingM
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingM
        StepButton {
            id: minus
            objectName: row.identifier + ".decrement"
            glyph: "remove_circle_outline"
            active: row.enabledRow && row.decrementEnabled
            Accessible.name: row.title + " −"
            KeyNavigation.right: plus
            Keys.onDownPressed: (event) => row.leave(event, true)
            Keys.onUpPressed: (event) => row.leave(event, false)
            onPressed: row.stepped(-1)
        }
        Text {
            objectName: row.identifier + ".value"
            width: row.valueWidth
            anchors.verticalCenter: parent.verticalCenter
            text: row.valueText
            color: Theme.primaryText
            font.pixelSize: Theme.body
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: row.title
            Accessible.description: row.valueText
        }
        StepButton {
            id: plus
            objectName: row.identifier + ".increment"
            glyph: "add_circle_outline"
            active: row.enabledRow && row.incrementEnabled
            Accessible.name: row.title + " +"
            KeyNavigation.left: minus
            Keys.onDownPressed: (event) => row.leave(event, true)
            Keys.onUpPressed: (event) => row.leave(event, false)
            onPressed: row.stepped(1)
        }
    }

    component StepButton: Item {
        id: step
        property string glyph
        property bool active: true
        signal pressed()
        width: Theme.touchTarget
        height: Theme.touchTarget
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (step.active) step.pressed()
        Keys.onReturnPressed: if (step.active) step.pressed()
        Keys.onEnterPressed: if (step.active) step.pressed()
        Keys.onSpacePressed: if (step.active) step.pressed()
        Icon {
            anchors.centerIn: parent
            name: step.glyph
            size: 28
            color: step.active ? Theme.accent : Theme.tertiaryText
        }
        MouseArea {
            anchors.fill: parent
            onClicked: if (step.active) { step.forceActiveFocus(Qt.MouseFocusReason); step.pressed() }
        }
        FocusRing {}
    }
}
