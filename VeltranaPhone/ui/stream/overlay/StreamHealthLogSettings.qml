import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.StreamOverlay

// The settings section of the stream health logs, read afresh each time it shows.
ColumnLayout {
    id: section
    readonly property StreamHealthLogSection model: logs
    objectName: "streamHealthLogSection"
    spacing: 8

    StreamHealthLogSection { id: logs }

    Label { objectName: "streamHealthLogTitle"; text: logs.titleText; font.bold: true }

    Label {
        objectName: "noLogsText"
        visible: !logs.hasLogs
        text: logs.emptyText
        opacity: 0.6
    }

    Button {
        objectName: "shareLatestButton"
        visible: logs.hasLogs
        text: logs.shareLatestText
        icon.name: "share"
        onClicked: logs.shareLatest()
    }

    Button {
        objectName: "shareEarlierButton"
        visible: logs.hasEarlierLogs
        text: logs.shareEarlierText
        onClicked: earlier.open()
        Menu {
            id: earlier
            Repeater {
                model: logs
                delegate: MenuItem {
                    required property int index
                    required property string label
                    visible: index > 0
                    height: visible ? implicitHeight : 0
                    text: label
                    onTriggered: logs.shareAt(index)
                }
            }
        }
    }

    Label {
        objectName: "latestLogText"
        visible: logs.hasLogs
        text: logs.latestText
        font.pixelSize: 11
        opacity: 0.6
    }

    Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        opacity: 0.6
        text: logs.footerText
    }

    // Each time it shows: the settings tab is kept, and a stream since its last showing has
    // written a newer log.
    Component.onCompleted: logs.reloadFiles()
    onVisibleChanged: if (visible) logs.reloadFiles()
}
