pragma Singleton
import QtQuick
import Veltrana.Theme

// The on-screen controller and its editor: the app's theme, plus what only the controller
// draws (its editing accent and bar, and the face-button colours).
QtObject {
    readonly property color accent: "#2f7cf6"
    readonly property color green: Theme.success
    readonly property color red: Theme.danger
    readonly property color blue: "#0a84ff"
    readonly property color yellow: "#ffd60a"
    readonly property color barBackground: Qt.rgba(0.14, 0.14, 0.16, 0.92)
    readonly property color text: Theme.primaryText
    readonly property color secondaryText: Theme.secondaryText
    readonly property int barRadius: 14
    readonly property int touchTarget: Theme.touchTarget
    readonly property int footnote: Theme.footnote
    readonly property int caption: Theme.caption
    readonly property int headline: Theme.headline
    readonly property string iconFamily: Theme.iconFamily
}
