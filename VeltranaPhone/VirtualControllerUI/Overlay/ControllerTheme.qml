pragma Singleton
import QtQuick

// Colours, sizes and the icon font of the on-screen controller and its editor.
QtObject {
    readonly property color accent: "#2f7cf6"
    readonly property color green: "#34c759"
    readonly property color red: "#ff3b30"
    readonly property color blue: "#0a84ff"
    readonly property color yellow: "#ffd60a"
    readonly property color barBackground: Qt.rgba(0.14, 0.14, 0.16, 0.92)
    readonly property color text: "white"
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.6)
    readonly property int barRadius: 14
    readonly property int touchTarget: 44
    readonly property int footnote: 13
    readonly property int caption: 12
    readonly property int headline: 17

    // One icon set for the app: the Material Icons font, glyphs by ligature name.
    readonly property FontLoader iconFont: FontLoader {
        source: "file:///usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
    }
}
