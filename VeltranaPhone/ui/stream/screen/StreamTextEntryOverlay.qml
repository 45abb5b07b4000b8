import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Type locally, review, and send the text to the game in one go.
Item {
    id: overlay
    property var model      // the screen's model, for texts
    property var entry      // its StreamTextEntryModel

    function focusField() { field.forceActiveFocus() }

    Connections {
        target: overlay.entry
        function onFocusFieldRequested() { field.forceActiveFocus() }
    }

    Rectangle {
        id: card
        anchors.centerIn: parent
        width: Math.min(680, overlay.width - 40)
        height: column.implicitHeight + 72
        radius: 30
        border.color: Qt.rgba(1, 1, 1, 0.18)
        border.width: 1
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.9) }
            GradientStop { position: 1.0; color: Qt.rgba(0.1, 0.12, 0.16, 0.92) }
        }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.leftMargin: 42
            anchors.rightMargin: 42
            anchors.topMargin: 36
            anchors.bottomMargin: 36
            spacing: 24

            Text {
                text: overlay.model.text("controller_text_entry_title")
                font.pixelSize: StreamTheme.title
                font.weight: Font.DemiBold
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Text {
                text: overlay.model.text("controller_text_entry_instructions")
                font.pixelSize: StreamTheme.body
                color: StreamTheme.secondary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                TextField {
                    id: field
                    objectName: "stream.text-entry.field"
                    text: overlay.entry.text
                    onTextEdited: overlay.entry.text = text
                    placeholderText: overlay.model.text("controller_text_entry_placeholder")
                    horizontalAlignment: TextInput.AlignHCenter
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    enabled: !overlay.entry.isSending
                    font.pixelSize: StreamTheme.body
                    Layout.fillWidth: true
                    Keys.onReturnPressed: sendButton.forceActiveFocus()
                    Keys.onEnterPressed: sendButton.forceActiveFocus()
                    Accessible.name: placeholderText
                }
                Text {
                    text: overlay.model.text("controller_text_entry_done_hint")
                    font.pixelSize: StreamTheme.footnote
                    color: StreamTheme.secondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "stream.text-entry.message"
                    visible: overlay.entry.validationMessage !== ""
                    text: overlay.entry.validationMessage
                    font.pixelSize: StreamTheme.footnote
                    font.weight: Font.Medium
                    color: StreamTheme.orange
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                spacing: 20
                Layout.alignment: Qt.AlignHCenter
                StreamButton {
                    objectName: "stream.text-entry.cancel"
                    text: overlay.model.text("cancel")
                    enabled: !overlay.entry.isSending
                    onClicked: overlay.entry.cancel()
                }
                StreamButton {
                    id: sendButton
                    objectName: "stream.text-entry.send"
                    text: overlay.entry.isSending ? "" : overlay.model.text("controller_text_entry_send")
                    prominent: true
                    tint: StreamTheme.blue
                    enabled: overlay.entry.canSend
                    onClicked: overlay.entry.send()
                    BusyIndicator {
                        objectName: "stream.text-entry.sending"
                        anchors.centerIn: parent
                        height: parent.height - 12
                        width: height
                        visible: overlay.entry.isSending
                        running: visible
                    }
                }
            }
        }
    }
    Component.onCompleted: field.forceActiveFocus()
}
