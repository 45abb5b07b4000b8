import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A full-screen panel for a stream that is not playing: reconnecting, disconnected, failed or
// ended. The screen passes what to show; the buttons call back into the screen's model.
Item {
    id: panel
    property var model
    property string kind: ""   // "reconnecting", "disconnected", "failed", "sessionEnded"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 120, 640)
        spacing: 24

        BusyIndicator {
            visible: panel.kind === "reconnecting"
            running: visible
            scale: 1.5
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "stream.panel.symbol"
            visible: panel.kind !== "reconnecting"
            text: panel.kind === "disconnected" ? "wifi_off" : panel.kind === "failed" ? "warning" : "check_circle"
            font.family: StreamTheme.iconFamily
            font.pixelSize: 60
            color: panel.kind === "disconnected" ? StreamTheme.yellow
                 : panel.kind === "failed" ? StreamTheme.red : StreamTheme.green
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "stream.panel.title"
            text: panel.kind === "reconnecting" ? model.text("reconnecting")
                : panel.kind === "disconnected" ? model.text("disconnected")
                : panel.kind === "failed" ? model.text("stream_failed")
                : model.text("session_ended")
            font.pixelSize: panel.kind === "reconnecting" ? StreamTheme.title2 : StreamTheme.title
            font.bold: true
            color: StreamTheme.primary
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "stream.panel.detail"
            text: panel.kind === "reconnecting" ? model.text("attempt_of").replace("%d", model.reconnectAttempt)
                : panel.kind === "disconnected" ? model.disconnectReason
                : panel.kind === "failed" ? model.failureText
                : model.text("your_game_session_has_ended")
            font.pixelSize: StreamTheme.body
            color: StreamTheme.secondary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 24
            Layout.alignment: Qt.AlignHCenter
            StreamButton {
                objectName: "stream.panel.retry"
                visible: panel.kind === "disconnected" || panel.kind === "failed"
                text: model.text("retry")
                tint: StreamTheme.blue
                onClicked: model.retry()
            }
            StreamButton {
                id: exitButton
                objectName: panel.kind === "reconnecting" ? "stream.panel.cancel" : "stream.panel.exit"
                text: panel.kind === "reconnecting" ? model.text("cancel") : model.text("exit")
                tint: panel.kind === "sessionEnded" ? StreamTheme.blue : StreamTheme.red
                onClicked: model.endSession()
            }
        }
    }
    Component.onCompleted: exitButton.forceActiveFocus()
}
