import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Artwork
import Veltrana.StreamOverlay

// What the player sees while a session is found, queued, set up and connected: the game's
// artwork, its title, the phase, progress, the queue advert's slot, retry and cancel, badges.
Item {
    id: overlay
    property var model
    // Where the queue advert player goes (filled by whoever provides the player).
    property alias advertSlot: advertSlot
    readonly property bool hasArtwork: model.artworkUrl !== ""
    readonly property bool timedOut: model.loadingPhase === "timedOut"
    readonly property bool showsBar: model.loadingPhase === "inQueue" || model.loadingPhase === "preparing"
    readonly property bool showsSpinner: model.loadingPhase === "finding" || model.loadingPhase === "cleaningUp"
                                         || model.loadingPhase === "connecting"

    Loader {
        anchors.fill: parent
        active: overlay.hasArtwork
        sourceComponent: Item {
            SharedArtworkImage {
                anchors.fill: parent
                urlString: overlay.model.artworkUrl
                maxPixelSize: 1920
            }
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, 0.85) }
                    GradientStop { position: 0.4; color: Qt.rgba(0, 0, 0, 0.5) }
                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.2) }
                }
            }
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 90
        anchors.rightMargin: 90
        anchors.topMargin: 80
        spacing: 16

        Text {
            visible: overlay.timedOut
            text: "timer_off"
            font.family: StreamTheme.iconFamily
            font.pixelSize: 48
            color: StreamTheme.orange
        }
        Text {
            objectName: "stream.loading.title"
            text: overlay.model.gameTitle
            // Set, not implied by the text, so that it mirrors: a Latin title in Arabic stands at
            // the right like the rest of the column.
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: StreamTheme.largeTitle
            font.bold: true
            color: StreamTheme.primary
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Text {
            objectName: "stream.loading.phase"
            text: overlay.model.loadingPhaseText
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: StreamTheme.title3
            color: Qt.rgba(1, 1, 1, overlay.hasArtwork ? 0.85 : 0.7)
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.fillWidth: true
            Behavior on text { PropertyAnimation { duration: 0 } }
        }
        ProgressBar {
            id: bar
            objectName: "stream.loading.progress"
            visible: overlay.showsBar
            from: 0
            to: 1
            value: overlay.model.progress.progress
            Layout.topMargin: 8
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Accessible.name: overlay.model.loadingPhaseText
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: Qt.rgba(1, 1, 1, 0.2)
            }
            contentItem: Item {
                implicitHeight: 6
                // Fills from the reading side.
                Rectangle {
                    objectName: "stream.loading.progress.fill"
                    x: bar.mirrored ? parent.width - width : 0
                    width: bar.position * parent.width
                    height: parent.height
                    radius: 3
                    color: StreamTheme.primary
                }
            }
        }
        BusyIndicator {
            objectName: "stream.loading.spinner"
            visible: overlay.showsSpinner
            running: visible
            Layout.topMargin: 8
        }
        // The queue advert's player, given the stream's layers; without them the state's message.
        Column {
            id: advertSlot
            objectName: "stream.loading.advert"
            visible: overlay.model.showsAdvert
            spacing: 8
            Layout.topMargin: 8
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Loader {
                id: advertPlayer
                width: advertSlot.width
                active: overlay.model.layers !== null && overlay.model.showsAdvert
                sourceComponent: QueueAdPlayer { model: overlay.model.layers.advert }
            }
            Text {
                visible: !advertPlayer.active
                text: overlay.model.advertMessage
                horizontalAlignment: Text.AlignLeft
                color: StreamTheme.secondary
                font.pixelSize: StreamTheme.callout
                wrapMode: Text.Wrap
                width: advertSlot.width
            }
        }
        RowLayout {
            spacing: 24
            Layout.topMargin: 8
            StreamButton {
                objectName: "stream.loading.retry"
                visible: overlay.timedOut
                text: overlay.model.text("retry")
                tint: StreamTheme.blue
                onClicked: overlay.model.retry()
            }
            StreamButton {
                id: cancelButton
                objectName: "stream.loading.cancel"
                text: overlay.model.text("cancel")
                tint: overlay.timedOut ? StreamTheme.red : StreamTheme.secondary
                onClicked: overlay.model.endSession()
            }
        }
    }

    Row {
        objectName: "stream.loading.badges"
        visible: overlay.model.loadingBadges.length > 0
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: 90
        anchors.bottomMargin: 60
        spacing: 12
        Repeater {
            model: overlay.model.loadingBadges
            Rectangle {
                required property string modelData
                objectName: "stream.loading.badge." + modelData
                width: badgeRow.implicitWidth + 32
                height: badgeRow.implicitHeight + 16
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.15)
                border.color: Qt.rgba(1, 1, 1, 0.25)
                border.width: 1
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        text: modelData === "RTX" ? "auto_awesome" : modelData === "HDR" ? "wb_sunny" : "bolt"
                        font.family: StreamTheme.iconFamily
                        font.pixelSize: StreamTheme.callout
                        color: StreamTheme.primary
                    }
                    Text {
                        text: modelData
                        font.pixelSize: StreamTheme.callout
                        font.weight: Font.DemiBold
                        color: StreamTheme.primary
                    }
                }
            }
        }
    }
    Component.onCompleted: cancelButton.forceActiveFocus()
}
