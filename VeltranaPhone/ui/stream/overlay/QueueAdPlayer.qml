import QtQuick
import QtQuick.Controls
import QtMultimedia
import Veltrana.StreamOverlay
import Veltrana.Theme

// The advert a queued session plays while it waits; the stream screen gives it the model that
// carries the advert and turns its reports into advert actions.
Rectangle {
    id: card
    required property QueueAdPlayerModel model

    objectName: "queueAdPlayer"
    implicitWidth: 560
    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Qt.rgba(0, 0, 0, 0.6)
    border.width: 1
    border.color: Qt.rgba(1, 0.58, 0, 0.4)

    // White glyphs on a frosted circle, readable over any picture.
    component AdButton: RoundButton {
        padding: 10
        background: Rectangle {
            implicitWidth: 34
            implicitHeight: 34
            radius: width / 2
            color: Qt.rgba(1, 1, 1, 0.22)
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Row {
            spacing: 6
            OverlayIcon { name: "ondemand_video"; size: 14; color: Theme.secondaryText }
            Text {
                text: card.model.titleText
                color: Theme.secondaryText
                font.pixelSize: Theme.caption
                font.bold: true
            }
        }

        Rectangle {
            objectName: "adMediaUnavailable"
            visible: !card.model.mediaAvailable
            width: parent.width
            height: visible ? 200 : 0
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.15)
            Row {
                anchors.centerIn: parent
                spacing: 6
                OverlayIcon { name: "videocam_off"; size: 16; color: Theme.secondaryText }
                Text { text: card.model.unavailableText; color: Theme.secondaryText }
            }
        }

        Loader {
            width: parent.width
            active: card.model.mediaAvailable
            visible: active
            sourceComponent: Item {
                objectName: "adMedia"
                height: 200
                VideoOutput {
                    id: video
                    anchors.fill: parent
                    fillMode: VideoOutput.PreserveAspectFit
                }
                Row {
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    anchors.margins: 10
                    spacing: 12
                    AdButton {
                        objectName: "adPlayPauseButton"
                        Accessible.name: card.model.playing ? "pause" : "play"
                        contentItem: OverlayIcon { name: card.model.playing ? "pause" : "play_arrow"; size: 14 }
                        onClicked: card.model.togglePlayPause()
                    }
                    AdButton {
                        objectName: "adMuteButton"
                        Accessible.name: card.model.muted ? "unmute" : "mute"
                        contentItem: OverlayIcon { name: card.model.muted ? "volume_off" : "volume_up"; size: 14 }
                        onClicked: card.model.toggleMute()
                    }
                }
                Component.onCompleted: {
                    card.model.videoOutput = video
                    card.model.show()
                }
                Component.onDestruction: card.model.hide()
            }
        }

        Text {
            objectName: "adMessage"
            visible: card.model.message.length > 0
            width: parent.width
            wrapMode: Text.Wrap
            text: card.model.message
            horizontalAlignment: Text.AlignLeft
            color: Theme.secondaryText
            font.pixelSize: Theme.caption
        }
    }
}
