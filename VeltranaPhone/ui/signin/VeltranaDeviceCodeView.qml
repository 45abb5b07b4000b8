import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Theme
import Veltrana.SignIn

// A self-contained device-code panel: title, QR code, address, the code in large type, a
// waiting row and a cancel button. Every text and colour comes from the caller.
Item {
    id: panel

    property string title
    property string code
    property string verificationURL
    property string verificationURLComplete
    property color accentColor: Theme.accent
    property string accessibilityIdentifier: "deviceCode"
    property color primaryForegroundColor: Theme.primaryText
    property color secondaryForegroundColor: Theme.secondaryText

    signal cancel()

    implicitWidth: column.implicitWidth + 120
    implicitHeight: column.implicitHeight + 120
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: 40

        Text {
            objectName: panel.accessibilityIdentifier
            Accessible.name: panel.accessibilityIdentifier
            Layout.alignment: Qt.AlignHCenter
            text: panel.title
            textFormat: Text.PlainText
            color: panel.primaryForegroundColor
            font.pixelSize: Theme.title
            font.weight: Font.DemiBold
        }
        Rectangle {
            objectName: panel.accessibilityIdentifier + ".qr"
            Accessible.name: Texts.get("scan_qr_or_go_to")
            Accessible.description: panel.verificationURLComplete
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 280
            implicitHeight: 280
            radius: 16
            clip: true
            color: "white"
            QRCodeView {
                anchors.fill: parent
                payload: panel.verificationURLComplete
            }
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Texts.get("scan_qr_or_go_to")
                color: panel.secondaryForegroundColor
                font.pixelSize: Theme.title3
            }
            Text {
                objectName: panel.accessibilityIdentifier + ".verification-url"
                Accessible.name: objectName
                Layout.alignment: Qt.AlignHCenter
                text: panel.verificationURL
                textFormat: Text.PlainText
                color: panel.primaryForegroundColor
                font.pixelSize: 32
                font.weight: Font.DemiBold
                font.family: "monospace"
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: Texts.get("and_enter_pin")
                color: panel.secondaryForegroundColor
                font.pixelSize: Theme.title3
            }
        }
        Text {
            objectName: panel.accessibilityIdentifier + ".code"
            Accessible.name: objectName
            Layout.alignment: Qt.AlignHCenter
            text: DeviceCodeFormat.grouped(panel.code)
            textFormat: Text.PlainText
            color: panel.accentColor
            font.pixelSize: 72
            font.bold: true
            font.family: "monospace"
            font.letterSpacing: 8
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            BusyIndicator {
                running: visible
                palette.dark: panel.secondaryForegroundColor
            }
            Text {
                text: Texts.get("waiting_for_sign_in")
                color: panel.secondaryForegroundColor
                font.pixelSize: Theme.body
            }
        }
        SignInButton {
            objectName: panel.accessibilityIdentifier + ".cancel"
            Layout.alignment: Qt.AlignHCenter
            text: Texts.get("cancel")
            tint: "#8e8e93"
            focus: true
            onClicked: panel.cancel()
            Keys.onEscapePressed: panel.cancel()
        }
    }
}
