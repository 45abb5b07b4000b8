import QtQuick
import Veltrana.StreamOverlay

// The statistics over the stream: a compact panel (header, three headline cards, server line)
// or the standard one (the same with the sectioned rows). Never takes a touch or a click.
Item {
    id: overlay
    property alias controller: stats.controller
    property alias microphoneEnabled: stats.microphoneEnabled
    property alias automaticServerId: stats.automaticServerId
    readonly property StatsOverlayModel model: stats
    property bool dark: true

    readonly property color primary: dark ? "white" : "black"
    function tint(opacity) { return Qt.rgba(primary.r, primary.g, primary.b, opacity) }
    readonly property color orange: "#ff9500"
    readonly property color red: "#ff3b30"
    readonly property int contentWidth: 310

    objectName: "statsOverlay"
    visible: stats.mode !== "off"
    implicitWidth: visible ? panel.width : 0
    implicitHeight: visible ? panel.height : 0
    enabled: false // input goes through to the stream
    Accessible.role: Accessible.Grouping
    Accessible.name: stats.accessibleLabel

    StatsOverlayModel { id: stats }

    Rectangle {
        id: panel
        objectName: stats.mode === "compact" ? "compactStatsPanel" : "standardStatsPanel"
        width: overlay.contentWidth + 24
        height: content.height + 24
        color: overlay.dark ? Qt.rgba(0, 0, 0, 0.84) : Qt.rgba(1, 1, 1, 0.82)

        Column {
            id: content
            x: 12
            y: 12
            width: overlay.contentWidth
            spacing: 8

            Row {
                objectName: "statsHeader"
                width: parent.width
                height: 36
                spacing: 10
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 32
                    color: Qt.rgba(0.48, 0.78, 0, 1)
                    Accessible.ignored: true
                }
                Text {
                    objectName: "statsTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 16 - mic.width - 18
                    text: stats.headerTitle
                    // Set so that it mirrors with the panel, whatever script the title is in.
                    horizontalAlignment: Text.AlignLeft
                    color: overlay.tint(0.88)
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 12
                }
                MicrophoneIndicator {
                    id: mic
                    anchors.verticalCenter: parent.verticalCenter
                    requested: stats.microphoneEnabled
                    primary: overlay.primary
                    dark: overlay.dark
                }
            }

            Row {
                objectName: "headlineMetrics"
                spacing: 8
                readonly property real cardWidth: (overlay.contentWidth - 16) / 3
                HeadlineCard {
                    objectName: "gameCard"
                    width: parent.cardWidth
                    primary: overlay.primary
                    value: stats.gameValue
                    unit: stats.fpsUnit
                    label: stats.gameLabel
                    valueColor: overlay.tint(0.88)
                }
                HeadlineCard {
                    objectName: "streamCard"
                    width: parent.cardWidth
                    primary: overlay.primary
                    value: stats.streamValue
                    unit: stats.fpsUnit
                    label: stats.streamLabel
                    valueColor: overlay.tint(0.88)
                }
                HeadlineCard {
                    objectName: "pingCard"
                    width: parent.cardWidth
                    primary: overlay.primary
                    value: stats.pingValue
                    unit: "(ms)"
                    label: stats.pingLabel
                    valueColor: stats.pingLevel === 2 ? overlay.red
                              : stats.pingLevel === 1 ? overlay.orange : overlay.tint(0.88)
                }
            }

            Rectangle {
                objectName: "serverLine"
                visible: stats.mode === "compact"
                width: parent.width
                height: visible ? serverText.implicitHeight + 8 : 0
                color: overlay.tint(0.10)
                Accessible.role: Accessible.StaticText
                Accessible.name: stats.serverLocationLabel
                Accessible.description: stats.serverLocation
                Text {
                    id: serverText
                    anchors.centerIn: parent
                    text: stats.serverLocation
                    color: overlay.tint(0.60)
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
            }

            Column {
                objectName: "coreStatsColumn"
                visible: stats.mode === "standard"
                width: parent.width
                Repeater {
                    model: stats.rows
                    delegate: Item {
                        id: entry
                        required property int kind
                        required property string text
                        required property string value
                        required property bool warning
                        required property bool firstSection
                        width: overlay.contentWidth
                        height: kind === StatsRowsModel.SectionTitle ? title.height + 9 + (firstSection ? 0 : 8)
                                                                     : label.implicitHeight + 5
                        objectName: kind === StatsRowsModel.SectionTitle ? "statsSection" : "statsRow"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.description: value

                        Rectangle {
                            visible: entry.kind === StatsRowsModel.SectionTitle && !entry.firstSection
                            width: parent.width
                            height: 1
                            color: overlay.tint(0.22)
                        }
                        Text {
                            id: title
                            visible: entry.kind === StatsRowsModel.SectionTitle
                            anchors.left: parent.left
                            y: entry.firstSection ? 7 : 15
                            text: entry.text
                            color: overlay.tint(0.88)
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                        }
                        Text {
                            id: label
                            visible: entry.kind === StatsRowsModel.Row
                            anchors.left: parent.left
                            width: Math.min(implicitWidth, parent.width * 0.45)
                            text: entry.text
                            color: overlay.tint(0.60)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                        }
                        Text {
                            objectName: "statsRowValue"
                            visible: entry.kind === StatsRowsModel.Row
                            anchors.right: parent.right
                            width: parent.width - label.width - 8
                            horizontalAlignment: Text.AlignRight
                            text: entry.value
                            color: entry.warning ? overlay.orange : overlay.tint(0.72)
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 7
                        }
                    }
                }
            }
        }
    }
}
