import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The side panel of a paused stream: resume, statistics level, leave (the game keeps running
// for a while) and end, with the presenter's own actions after Resume and its footer at the
// bottom. Every button calls an action handed in.
Rectangle {
    id: menu
    property string statsLabel: ""
    property bool isEndDisabled: false
    property bool canLeave: true
    property string accessibilityPrefix: ""
    // Made by the presenter and placed at the bottom of the panel.
    property Component footer: null
    property var texts: function(key) { return key }
    default property alias providerActions: providerSlot.data
    signal resumeRequested()
    signal cycleStatisticsRequested()
    signal leaveRequested()
    signal endRequested()

    width: 320
    color: Qt.rgba(0, 0, 0, 0.75)
    function idFor(suffix) { return accessibilityPrefix === "" ? "" : accessibilityPrefix + "." + suffix }
    function focusFirst() { resumeButton.forceActiveFocus() }

    // B (Escape) and a second press of Menu close it, as Menu opened it.
    Keys.onEscapePressed: resumeRequested()
    Keys.onMenuPressed: resumeRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 28
        anchors.bottomMargin: 28
        spacing: 16

        StreamButton {
            id: resumeButton
            symbol: "play_arrow"
            objectName: menu.idFor("resume")
            text: menu.texts("resume")
            tint: StreamTheme.green
            Layout.fillWidth: true
            onClicked: menu.resumeRequested()
            KeyNavigation.down: statsButton
        }
        ColumnLayout { id: providerSlot; Layout.fillWidth: true; visible: children.length > 0 }
        StreamButton {
            id: statsButton
            symbol: "bar_chart"
            objectName: menu.idFor("statistics")
            text: menu.statsLabel
            Layout.fillWidth: true
            onClicked: menu.cycleStatisticsRequested()
            KeyNavigation.down: menu.canLeave ? leaveButton : endButton
        }
        StreamButton {
            id: leaveButton
            symbol: "home"
            objectName: menu.idFor("leave")
            visible: menu.canLeave
            text: menu.texts("leave_game")
            Layout.fillWidth: true
            onClicked: menu.leaveRequested()
            KeyNavigation.down: endButton
        }
        StreamButton {
            id: endButton
            symbol: "cancel"
            objectName: menu.idFor("end-session")
            text: menu.texts("end_session")
            tint: StreamTheme.red
            enabled: !menu.isEndDisabled
            Layout.fillWidth: true
            onClicked: menu.endRequested()
        }
        Item { Layout.fillHeight: true }
        Loader {
            Layout.fillWidth: true
            active: menu.footer !== null
            visible: active
            sourceComponent: menu.footer
        }
    }
}
