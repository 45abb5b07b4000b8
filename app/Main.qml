import QtQuick
import QtQuick.Window

Window {
    width: 1280
    height: 720
    visible: true
    title: "Veltrana"
    color: "black"
}
