import QtQuick
import Veltrana.Theme

// Stands in for an empty or failed list: a symbol, the text as given and, when a retry is
// given, a "Try Again" button that calls it.
Item {
    id: message

    property string systemImage
    property string text
    property var retry: null
    readonly property alias retryButton: retryButton

    implicitWidth: parent ? parent.width : 320
    implicitHeight: Math.max(200, column.implicitHeight + 2 * Theme.spacingM)

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.spacingM
        spacing: 10

        Icon {
            objectName: "messageSymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: message.systemImage
            size: Theme.largeTitle
            color: Theme.secondaryText
        }
        Text {
            objectName: "messageText"
            width: parent.width
            text: message.text
            color: Theme.secondaryText
            font.pixelSize: Theme.body
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        PhoneButton {
            id: retryButton
            objectName: "messageRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: message.retry !== null && message.retry !== undefined
            text: Texts.get("try_again")
            onClicked: message.retry()
        }
    }
}
