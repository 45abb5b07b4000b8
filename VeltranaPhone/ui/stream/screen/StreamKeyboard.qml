import QtQuick

// The on-screen keyboard's receiver: not a text field, but a hidden key input that takes what the
// system keyboard types and hands it to the stream's typing queue. It keeps no text; Backspace
// and Return always reach the game. Losing the focus (the keyboard was dismissed) clears
// `active` and gives the keys back to the video.
TextInput {
    id: keys
    objectName: "stream.keyboard"
    property bool active: false
    property var model
    // The item that gets the keys back when the keyboard goes.
    property Item returnFocusTo: null

    width: 0
    height: 0
    opacity: 0
    cursorVisible: false
    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhPreferLatin | Qt.ImhMultiLine
    Accessible.ignored: true

    onActiveChanged: {
        if (active) {
            forceActiveFocus()
            Qt.inputMethod.show()
        } else if (activeFocus) {
            dismiss()
        }
    }
    onActiveFocusChanged: if (!activeFocus && active) dismiss()
    onTextEdited: {
        if (text.length > 0) {
            const typed = text
            text = ""
            keys.model.typeText(typed)
        }
    }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Backspace) {
            keys.model.typeBackspace()
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            keys.model.typeText("\n")
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            keys.active = false
            event.accepted = true
        }
    }

    function dismiss() {
        active = false
        Qt.inputMethod.hide()
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus()
    }
}
