pragma Singleton
import QtQuick

// The app's one look: dark, readable from a couch, with targets a thumb can hit. The Qt Quick
// Controls of every screen take these colours through the palette in qtquickcontrols2.conf.
QtObject {
    readonly property color background: "#101214"
    readonly property color surface: "#1c1f23"
    readonly property color surfaceRaised: "#272b30"
    readonly property color separator: Qt.rgba(1, 1, 1, 0.12)
    readonly property color primaryText: "white"
    readonly property color secondaryText: Qt.rgba(1, 1, 1, 0.72)
    readonly property color tertiaryText: Qt.rgba(1, 1, 1, 0.48)
    readonly property color accent: "#76b900"
    readonly property color textOnAccent: "#0b0d0f"
    readonly property color danger: "#ff453a"
    readonly property color success: "#30d158"
    readonly property color warning: "#ff9f0a"
    readonly property color focusRing: "#64d2ff"
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.6)

    readonly property int spacingXS: 4
    readonly property int spacingS: 8
    readonly property int spacingM: 16
    readonly property int spacingL: 24
    readonly property int spacingXL: 32

    readonly property int radiusS: 6
    readonly property int radiusM: 12
    readonly property int radiusL: 20

    readonly property int largeTitle: 34
    readonly property int title: 28
    readonly property int title2: 22
    readonly property int title3: 20
    readonly property int headline: 17
    readonly property int body: 17
    readonly property int callout: 16
    readonly property int subheadline: 15
    readonly property int footnote: 13
    readonly property int caption: 12

    // The small print under and over the catalog's cards: the phone's caption on phone-sized
    // cards, and the 16 px read at arm's length once the cards are sized for a desktop window
    // or a handheld.
    function cardCaption(cardWidth) { return cardWidth >= 150 ? callout : caption }

    readonly property int touchTarget: 44
    readonly property int focusRingWidth: 3

    readonly property int fast: 150
    readonly property int normal: 250
    readonly property int slow: 400

    // The one icon set: Material Icons, glyphs by ligature name.
    readonly property FontLoader iconFont: FontLoader {
        source: "file:///usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFamily: iconFont.status === FontLoader.Ready ? iconFont.font.family : ""
}
