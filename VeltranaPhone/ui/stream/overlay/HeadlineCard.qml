import QtQuick

Rectangle {
    id: card
    property string value
    property string unit
    property string label
    property color valueColor
    property color primary: "white"

    height: 88
    color: Qt.rgba(primary.r, primary.g, primary.b, 0.10)
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Accessible.description: value + " " + unit

    Column {
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "headlineValue"
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.value
            color: card.valueColor
            font.pixelSize: 30
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: card.unit
            color: Qt.rgba(card.primary.r, card.primary.g, card.primary.b, 0.60)
            font.pixelSize: 10
            font.weight: Font.DemiBold
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, card.width)
            text: card.label
            color: Qt.rgba(card.primary.r, card.primary.g, card.primary.b, 0.60)
            font.pixelSize: 10
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 7
        }
    }
}
