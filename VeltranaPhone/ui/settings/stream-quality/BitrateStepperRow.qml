import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The maximum bitrate in whole megabits with a step down and a step up; Left/Right step too.
SettingsRow {
    id: row
    required property StreamQualitySettings quality

    accessibilityIdentifier: "settings.stream-quality.max-bitrate"
    Accessible.role: Accessible.SpinBox
    Accessible.name: Texts.get("max_bitrate")
    Accessible.description: quality.bitrateText
    Keys.onLeftPressed: LayoutMirroring.enabled ? quality.raiseBitrate() : quality.lowerBitrate()
    Keys.onRightPressed: LayoutMirroring.enabled ? quality.lowerBitrate() : quality.raiseBitrate()

    Item {
        width: parent.width
        height: Theme.touchTarget
        Text {
            anchors.left: parent.left
            anchors.right: stepper.left
            anchors.verticalCenter: parent.verticalCenter
            text: Texts.get("max_bitrate")
            color: Theme.primaryText
            font.pixelSize: Theme.body
            elide: Text.ElideRight
            maximumLineCount: 1
            horizontalAlignment: Text.AlignLeft
        }
        Row {
            id: stepper
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.spacingM
            Icon {
                objectName: "settings.stream-quality.max-bitrate.lower"
                name: "remove_circle_outline"
                size: 28
                color: row.quality.canLowerBitrate ? Theme.accent : Theme.tertiaryText
                anchors.verticalCenter: parent.verticalCenter
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    enabled: row.quality.canLowerBitrate
                    onClicked: row.quality.lowerBitrate()
                }
            }
            Text {
                objectName: "settings.stream-quality.max-bitrate.value"
                width: Math.max(72, implicitWidth)
                leftPadding: 24
                rightPadding: 24
                anchors.verticalCenter: parent.verticalCenter
                text: row.quality.bitrateText
                color: Theme.primaryText
                font.pixelSize: Theme.body
                horizontalAlignment: Text.AlignHCenter
            }
            Icon {
                objectName: "settings.stream-quality.max-bitrate.raise"
                name: "add_circle_outline"
                size: 28
                color: row.quality.canRaiseBitrate ? Theme.accent : Theme.tertiaryText
                anchors.verticalCenter: parent.verticalCenter
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -8
                    enabled: row.quality.canRaiseBitrate
                    onClicked: row.quality.raiseBitrate()
                }
            }
        }
    }
}
