import QtQuick

// A glyph of the icon font, named by its ligature ("home", "menu"...).
Text {
    property string name
    property real size: 18
    text: name
    font.family: ControllerTheme.iconFamily
    font.pixelSize: size
    color: ControllerTheme.text
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
