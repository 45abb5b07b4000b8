import QtQuick
import Veltrana.Theme

// A card of the refresh sheet that takes focus from a controller or the keyboard: highlighted
// with the accent and a slight lift while focused.
FocusScope {
    id: card
    property string accessibilityIdentifier
    property bool reduceMotion: MotionPreference.reduceMotion
    default property alias content: body.data

    objectName: accessibilityIdentifier
    width: parent ? parent.width : 0
    height: Math.max(92, body.childrenRect.height + 2 * Theme.spacingM)
    activeFocusOnTab: true
    scale: activeFocus && !reduceMotion ? 1.015 : 1
    Behavior on scale { enabled: !card.reduceMotion; NumberAnimation { duration: Theme.fast; easing.type: Easing.OutQuad } }
    Keys.onDownPressed: (event) => {
        const next = nextItemInFocusChain(true)
        if (next && next !== card) { next.forceActiveFocus(Qt.TabFocusReason); event.accepted = true }
    }
    Keys.onUpPressed: (event) => {
        const previous = nextItemInFocusChain(false)
        if (previous && previous !== card) { previous.forceActiveFocus(Qt.BacktabFocusReason); event.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: card.activeFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.22)
                                : Qt.rgba(Theme.primaryText.r, Theme.primaryText.g, Theme.primaryText.b, 0.08)
        border.width: card.activeFocus ? 4 : 0
        border.color: Theme.accent
        Behavior on color { enabled: !card.reduceMotion; ColorAnimation { duration: Theme.fast } }
    }
    Item {
        id: body
        x: Theme.spacingL
        width: card.width - 2 * Theme.spacingL
        height: childrenRect.height
        anchors.verticalCenter: parent.verticalCenter
    }
}
