import QtQuick
import Veltrana.Theme

// The indicator and text of a refresh step's phase.
Row {
    id: indicator
    property string phase
    property string text
    readonly property bool working: phase === "requesting" || phase === "syncing"
    readonly property color tone: {
        switch (phase) {
        case "succeeded": return Theme.success
        case "failed": case "timedOut": return Theme.danger
        case "relinkRequired": return Theme.warning
        default: return Theme.secondaryText
        }
    }

    spacing: 12
    Icon {
        id: phaseIcon
        anchors.verticalCenter: parent.verticalCenter
        size: 22
        color: indicator.tone
        name: {
            switch (indicator.phase) {
            case "succeeded": return "check_circle"
            case "failed": return "error"
            case "timedOut": return "timer_off"
            case "relinkRequired": return "manage_accounts"
            case "skipped": return "remove_circle"
            case "queued": return "schedule"
            default: return "autorenew"
            }
        }
        RotationAnimation on rotation {
            // Only while seen: a sheet's hidden rows would otherwise redraw the window.
            running: phaseIcon.visible && indicator.working
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: indicator.text
        color: indicator.tone
        font.pixelSize: Theme.callout
        font.weight: Font.DemiBold
    }
}
