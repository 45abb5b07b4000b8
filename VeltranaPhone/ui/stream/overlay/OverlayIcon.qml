import QtQuick

// One glyph of the app's icon font, by ligature name.
Text {
    property string name
    property int size: 20
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    color: "white"
    Accessible.ignored: true
}
