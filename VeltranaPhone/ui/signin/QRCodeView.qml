import QtQuick
import QtQuick.Controls
import Veltrana.SignIn

// A text as a square QR code on white, centred in whatever frame it is given; a spinner shows
// until the code is drawn.
Item {
    id: view

    property string payload
    readonly property bool ready: code.ready

    clip: true

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(view.width, view.height)
        height: width
        color: "white"

        QRCodeImage {
            id: code
            objectName: view.objectName.length > 0 ? view.objectName + ".image" : "qrCodeImage"
            anchors.fill: parent
            payload: view.payload
            Accessible.ignored: true
        }
        // Spins only while seen: inside a hidden panel it would redraw the window for nothing.
        BusyIndicator {
            anchors.centerIn: parent
            visible: !code.ready
            running: visible
            palette.dark: "black"
        }
    }
}
