import QtQuick

// A glyph of the app's icon set by its ligature name ("play_arrow", "settings").
Text {
    property string name
    property int size: 24

    text: name
    font.family: Theme.iconFamily
    font.pixelSize: size
    color: Theme.primaryText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // Ligature names must not be mirrored or translated.
    textFormat: Text.PlainText
    Accessible.ignored: true
}
