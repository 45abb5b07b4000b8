pragma Singleton
import QtQuick
import Veltrana.Theme

// The stream screen's look: the app's theme, plus the few colours only the stream screen uses
// (its darker backdrop behind the video, and the accents of its state panels).
QtObject {
    readonly property color background: Qt.rgba(29 / 255, 29 / 255, 29 / 255, 1)
    readonly property color primary: Theme.primaryText
    readonly property color secondary: Theme.secondaryText
    readonly property color blue: "#0a84ff"
    readonly property color red: Theme.danger
    readonly property color green: Theme.success
    readonly property color orange: Theme.warning
    readonly property color yellow: "#ffd60a"
    readonly property color focusRing: Theme.focusRing
    readonly property int largeTitle: Theme.largeTitle
    readonly property int title: Theme.title
    readonly property int title2: Theme.title2
    readonly property int title3: Theme.title3
    readonly property int body: Theme.body
    readonly property int callout: Theme.callout
    readonly property int footnote: Theme.footnote
    readonly property int caption: Theme.caption
    readonly property int touchTarget: Theme.touchTarget
    readonly property int fast: Theme.fast
    readonly property int slow: Theme.slow
    readonly property string iconFamily: Theme.iconFamily
}
