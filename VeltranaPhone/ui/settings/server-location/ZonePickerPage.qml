import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The servers of one city with their queue and ping, the recommended one badged, and fresh
// latency probes while the page is shown.
ServerPickerScreen {
    id: page
    required property ServerLocationPicker picker
    required property ZonePageModel zones

    // Traffic-light levels of queue and ping; yellow has no theme colour of its own.
    readonly property var levelColors: [Theme.success, "#ffd60a", Theme.warning, Theme.danger]

    title: zones.city
    accessibilityIdentifier: "settings.server-location.city.page"
    Component.onCompleted: zones.start()
    Component.onDestruction: {
        zones.stop()
        zones.destroy()
    }

    ListView {
        id: list
        anchors.fill: parent
        clip: true
        spacing: Theme.spacingXS
        topMargin: Theme.focusRingWidth + 1
        bottomMargin: Theme.focusRingWidth + 1
        keyNavigationEnabled: true
        focus: true
        model: page.zones
        currentIndex: page.zones.focusRow
        delegate: Rectangle {
            id: row
            required property int index
            required property string zoneId
            required property string identifier
            required property string zoneUrl
            required property string queueText
            required property int queueLevel
            required property string pingText
            required property int pingLevel
            required property bool selected
            required property bool best
            readonly property bool focused: activeFocus
            readonly property color ink: focused ? "black" : Theme.primaryText

            objectName: identifier
            width: list.width
            height: Math.max(Theme.touchTarget, column.implicitHeight + 2 * Theme.spacingS)
            radius: Theme.radiusS
            color: focused ? Theme.focusRing : (mouse.pressed ? Theme.surfaceRaised : Theme.surface)
            focus: ListView.isCurrentItem
            Accessible.role: Accessible.Button
            Accessible.name: zoneId
            Accessible.description: queueText + " " + pingText
            Accessible.checkable: true
            Accessible.checked: selected
            Keys.onReturnPressed: page.picker.selectZone(zoneUrl)
            Keys.onEnterPressed: page.picker.selectZone(zoneUrl)

            Column {
                id: column
                anchors.left: parent.left
                anchors.leftMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: row.zoneId
                    color: row.ink
                    font.pixelSize: Theme.body
                }
                Row {
                    spacing: 28
                    Row {
                        objectName: row.identifier + ".queue"
                        property color tint: row.focused ? "black" : page.levelColors[row.queueLevel]
                        spacing: 7
                        Icon { name: "groups"; size: Theme.caption + 2; color: parent.tint }
                        Text { text: row.queueText; color: parent.tint; font.pixelSize: Theme.caption }
                    }
                    Row {
                        objectName: row.identifier + ".ping"
                        visible: row.pingText.length > 0
                        property color tint: row.focused ? "black"
                                             : (row.pingLevel < 0 ? Theme.secondaryText : page.levelColors[row.pingLevel])
                        spacing: 7
                        Icon { name: "timer"; size: Theme.caption + 2; color: parent.tint }
                        Text { text: row.pingText; color: parent.tint; font.pixelSize: Theme.caption }
                    }
                }
            }
            Icon {
                objectName: row.identifier + ".check"
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                visible: row.selected
                name: "check_circle"
                color: row.focused ? "black" : Theme.success
                size: Theme.title3
            }
            Rectangle {
                objectName: row.identifier + ".best"
                anchors.right: parent.right
                anchors.rightMargin: Theme.spacingM
                anchors.verticalCenter: parent.verticalCenter
                visible: row.best
                width: bestText.implicitWidth + 12
                height: bestText.implicitHeight + 4
                radius: height / 2
                color: Qt.rgba(Theme.success.r, Theme.success.g, Theme.success.b, row.focused ? 0.12 : 0.15)
                Text {
                    id: bestText
                    anchors.centerIn: parent
                    text: Texts.get("best")
                    color: row.focused ? "black" : Theme.success
                    font.pixelSize: Theme.caption
                    font.bold: true
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                onClicked: {
                    list.currentIndex = row.index
                    page.picker.selectZone(row.zoneUrl)
                }
            }
            FocusRing {}
        }
    }
}
