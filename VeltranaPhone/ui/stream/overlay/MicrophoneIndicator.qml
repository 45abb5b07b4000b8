import QtQuick
import Veltrana.StreamOverlay

// A level meter beside a microphone symbol with a green dot while sound is picked up.
Row {
    id: indicator
    property alias requested: activity.requested
    property color primary: "white"
    property bool dark: true
    readonly property MicrophoneActivityModel model: activity

    spacing: 8
    objectName: "microphoneIndicator"
    Accessible.role: Accessible.Indicator
    Accessible.name: activity.accessibleName
    Accessible.description: activity.accessibleValue

    MicrophoneActivityModel { id: activity }

    Item {
        objectName: "microphoneMeter"
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 4
        Accessible.ignored: true
        Rectangle {
            anchors.fill: parent
            radius: 2
            color: Qt.rgba(indicator.primary.r, indicator.primary.g, indicator.primary.b, 0.18)
        }
        Rectangle {
            objectName: "microphoneMeterFill"
            height: parent.height
            width: parent.width * activity.level
            radius: 2
            color: "#34c759"
            opacity: activity.active ? 1 : 0
            Behavior on width { NumberAnimation { duration: 50; easing.type: Easing.Linear } }
        }
    }

    Rectangle {
        width: 34
        height: 34
        color: Qt.rgba(0, 0, 0, indicator.dark ? 0.34 : 0.08)
        OverlayIcon {
            objectName: "microphoneSymbol"
            anchors.centerIn: parent
            name: activity.active ? "mic" : "mic_off"
            color: Qt.rgba(indicator.primary.r, indicator.primary.g, indicator.primary.b, 0.88)
        }
        Rectangle {
            objectName: "microphoneDot"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 3
            width: 7
            height: 7
            radius: 3.5
            color: "#34c759"
            opacity: activity.active ? 1 : 0
        }
    }
}
