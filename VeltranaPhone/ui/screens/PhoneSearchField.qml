import QtQuick
import Veltrana.Theme

// The search capsule: a text field with a clear symbol while it holds text, and a Cancel button
// while it has focus. Cancel empties and leaves; Return (the search key) leaves and keeps the
// text; the clear symbol empties and stays.
FocusScope {
    id: field

    property string text
    // Every change of the text, to be written straight into the view model.
    signal edited(string text)
    // The field gave up focus by Return, Cancel or Escape: the caller moves focus on.
    signal finished()
    readonly property alias input: input
    readonly property bool editing: input.activeFocus

    implicitHeight: Theme.touchTarget
    activeFocusOnTab: true

    function setText(value) {
        if (input.text !== value)
            input.text = value
        if (field.text !== value)
            field.edited(value)
    }
    function leave() {
        input.focus = false
        field.finished()
    }

    Rectangle {
        id: capsule
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - (cancel.visible ? cancel.width + 10 : 0)
        height: parent.height
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.10)
        Behavior on width { NumberAnimation { duration: Theme.fast } }

        Icon {
            id: glass
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 20
            color: Theme.secondaryText
        }
        TextInput {
            id: input
            objectName: "searchInput"
            anchors.left: glass.right
            anchors.leftMargin: 6
            anchors.right: clear.visible ? clear.left : parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            focus: true
            text: field.text
            color: Theme.primaryText
            selectionColor: Theme.accent
            font.pixelSize: Theme.body
            clip: true
            inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            horizontalAlignment: TextInput.AlignLeft
            Accessible.role: Accessible.EditableText
            Accessible.name: Texts.get("search_games")
            onTextEdited: field.edited(text)
            Keys.onReturnPressed: field.leave()
            Keys.onEnterPressed: field.leave()
            Keys.onEscapePressed: {
                field.setText("")
                field.leave()
            }

            Text {
                objectName: "searchPlaceholder"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                visible: input.text === ""
                text: Texts.get("search_games")
                color: Theme.tertiaryText
                font.pixelSize: Theme.body
            }
        }
        Item {
            id: clear
            objectName: "searchClear"
            visible: input.text !== ""
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.touchTarget - 8
            height: width
            Accessible.role: Accessible.Button
            Accessible.name: Texts.get("clear")
            Icon {
                anchors.centerIn: parent
                name: "cancel"
                size: 20
                color: Theme.secondaryText
            }
            TapHandler { onTapped: field.setText("") }
        }
        // The ring shows on the capsule while the text field types.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -(Theme.focusRingWidth + 1)
            radius: parent.radius + Theme.focusRingWidth + 1
            color: "transparent"
            border.color: Theme.focusRing
            border.width: Theme.focusRingWidth
            visible: input.activeFocus
        }
    }

    PhoneButton {
        id: cancel
        objectName: "searchCancel"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: field.editing || activeFocus
        kind: "plain"
        text: Texts.get("cancel")
        // Reachable by Tab from the text, so a keyboard user can cancel too.
        onClicked: {
            field.setText("")
            field.leave()
        }
    }
}
