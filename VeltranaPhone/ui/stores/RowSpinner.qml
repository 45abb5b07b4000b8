import QtQuick
import Veltrana.Theme

// The spinner at the end of a page's row while its work runs; it turns only while it is seen.
Icon {
    id: spinner
    property bool spinning: false
    name: "autorenew"
    size: 20
    color: Theme.secondaryText
    visible: spinning
    RotationAnimation on rotation {
        running: spinner.visible && spinner.spinning
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
    }
}
