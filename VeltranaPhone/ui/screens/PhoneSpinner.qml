import QtQuick
import Veltrana.Theme

// A progress indicator in the theme's colours that needs no control style: the accent, as the
// controls' BusyIndicator draws it, in dots large enough to see on the dark pages.
Item {
    id: spinner

    property bool running: true
    property real size: 32
    property color color: Theme.accent

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.ProgressBar
    Accessible.name: Texts.get("loading")

    Repeater {
        model: 8
        Rectangle {
            readonly property real angle: index * Math.PI / 4
            width: spinner.size * 0.2
            height: width
            radius: width / 2
            color: spinner.color
            opacity: 0.35 + 0.65 * index / 7
            x: spinner.size / 2 + Math.cos(angle) * spinner.size * 0.38 - width / 2
            y: spinner.size / 2 + Math.sin(angle) * spinner.size * 0.38 - height / 2
        }
    }

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.running && spinner.visible
    }
}
