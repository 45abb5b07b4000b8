import QtQuick

// The session-end pill (top leading) and the session-time banner (top centre); the model
// decides when each shows.
Item {
    id: indicators
    property var model

    Rectangle {
        objectName: "stream.session-end-countdown"
        visible: indicators.model.countdownText !== ""
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 40
        anchors.topMargin: 40
        width: pillText.implicitWidth + 32
        height: pillText.implicitHeight + 20
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.72)
        Accessible.name: pillText.text
        Text {
            id: pillText
            anchors.centerIn: parent
            text: indicators.model.countdownText
            font.pixelSize: StreamTheme.callout
            font.weight: Font.DemiBold
            color: StreamTheme.red
        }
    }

    Rectangle {
        objectName: "stream.time-warning"
        visible: indicators.model.warningText !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        y: 40
        width: warningRow.implicitWidth + 40
        height: warningRow.implicitHeight + 20
        radius: height / 2
        opacity: 0.85
        color: indicators.model.warningColour === "" ? "transparent" : indicators.model.warningColour
        Accessible.name: warningLabel.text
        Row {
            id: warningRow
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: indicators.model.warningIcon
                font.family: StreamTheme.iconFamily
                font.pixelSize: StreamTheme.callout
                color: "white"
            }
            Text {
                id: warningLabel
                text: indicators.model.warningText
                font.pixelSize: StreamTheme.callout
                font.weight: Font.DemiBold
                color: "white"
            }
        }
    }
}
