import QtQuick
import Veltrana.Theme
import Veltrana.Settings
import Veltrana.SignIn
import Veltrana.Navigation

// Sends the user to the service's account pages on another device: a QR code and the address.
FocusScope {
    id: page
    property string accountURL
    // A modal context on the interface's navigation coordinator while the page shows.
    property UIControllerNavigationCoordinator navigation: null
    signal closed()

    objectName: "install-to-play.account"
    Accessible.name: objectName
    focus: true
    Component.onCompleted: close.forceActiveFocus()
    Keys.onEscapePressed: page.closed()

    ControllerNavigationBlocker {
        coordinator: page.navigation
        modeName: "modal"
        active: page.visible
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
        MouseArea { anchors.fill: parent }
    }
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingL, 640)
        spacing: Theme.spacingXL
        Text {
            width: parent.width
            text: Texts.get("manage_cloud_storage")
            color: Theme.primaryText
            font.pixelSize: Theme.title
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Rectangle {
            objectName: "install-to-play.account.qr"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(280, parent.width)
            height: width
            radius: 16
            clip: true
            color: "white"
            Accessible.name: Texts.get("scan_qr_or_go_to")
            Accessible.description: page.accountURL
            QRCodeView {
                objectName: "install-to-play.account.qr-code"
                anchors.fill: parent
                anchors.margins: 12
                payload: page.accountURL
            }
        }
        Text {
            width: parent.width
            text: Texts.get("cloud_storage_phone_description")
            color: Theme.secondaryText
            font.pixelSize: Theme.title3
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "install-to-play.account.address"
            width: parent.width
            text: page.accountURL
            color: Theme.primaryText
            font.pixelSize: 32
            font.weight: Font.DemiBold
            font.family: "monospace"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
        }
        SettingsButton {
            id: close
            objectName: "install-to-play.account.close"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.get("close")
            onClicked: page.closed()
        }
    }
}
