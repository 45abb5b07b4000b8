pragma Singleton
import QtQuick

// The stream screen's colours, spacing and type: dark, readable from a couch.
QtObject {
    readonly property color background: Qt.rgba(29 / 255, 29 / 255, 29 / 255, 1)
    readonly property color primary: "white"
    readonly property color secondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color blue: "#0a84ff"
    readonly property color red: "#ff453a"
    readonly property color green: "#30d158"
    readonly property color orange: "#ff9f0a"
    readonly property color yellow: "#ffd60a"
    readonly property color focusRing: "#64d2ff"
    readonly property int largeTitle: 34
    readonly property int title: 28
    readonly property int title2: 22
    readonly property int title3: 20
    readonly property int body: 17
    readonly property int callout: 16
    readonly property int footnote: 13
    readonly property int caption: 12
    readonly property int touchTarget: 44
    readonly property int fast: 200
    readonly property int slow: 400

    // The app's one icon set: Material Icons, glyphs by ligature name.
    readonly property FontLoader iconFont: FontLoader {
        source: "file:///usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFamily: iconFont.status === FontLoader.Ready ? iconFont.font.family : ""
}
