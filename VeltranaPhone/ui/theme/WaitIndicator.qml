import QtQuick
import QtQuick.Controls

// A busy indicator for waits that are mostly short (a stored account read back, the providers
// listed): it appears only once the wait has lasted a moment, so a quick one flashes nothing on
// screen and the window draws, animates and compiles nothing for it. It keeps its place meanwhile,
// so nothing moves when it appears.
Item {
    id: root
    // Whether the wait goes on; the indicator shows while it does, from `delay` on.
    property bool running: true
    property int delay: 400
    property bool due: false

    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    // Stores name their object: Qt 6.4's compiled QML writes an unqualified name through a lookup
    // it leaves partly uninitialised on the stack.
    onRunningChanged: if (!running) root.due = false
    onVisibleChanged: if (!visible) root.due = false

    // One shot per wait: no tick once it has fired or while nothing waits.
    Timer {
        interval: root.delay
        running: root.running && root.visible && !root.due
        onTriggered: root.due = true
    }
    BusyIndicator {
        id: indicator
        anchors.fill: parent
        visible: root.due
        running: visible && root.running
    }
}
