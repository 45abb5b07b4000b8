import QtQuick
import QtQuick.Controls
import Veltrana.StreamOverlay
import Veltrana.Theme

// The layer over the playing stream: the on-screen controller (given by the screen as
// `padOverlay`) while no physical controller is attached, and the four-button bar.
Item {
    id: layer
    property alias controller: controls.controller
    // The virtual controller's model, which `padOverlay` draws.
    property alias controllerModel: controls.controllerModel
    // Or the stream's parts, which give the layer a controller model of its own.
    property alias factory: controls.factory
    readonly property StreamTouchControlsModel model: controls
    // The virtual controller's overlay; shown while the touch controls are visible or edited.
    property Component padOverlay
    // The layout editor's bar, shown in place of the control bar while editing.
    property Component editBar
    signal pauseRequested()
    // What the layer draws that nothing over the stream may cover, as rects in its coordinates:
    // the on-screen controls and the bar (the control bar, or the editor's while editing).
    readonly property var keepClear: {
        const areas = padLoader.item && padLoader.item.controlFrames ? padLoader.item.controlFrames.slice() : []
        if (editLoader.item && editLoader.item.barRect !== undefined) {
            const bar = editLoader.item.barRect
            areas.push(Qt.rect(editLoader.x + bar.x, editLoader.y + bar.y, bar.width, bar.height))
        } else if (controlBar.visible) {
            areas.push(Qt.rect(controlBar.x, controlBar.y, controlBar.width, controlBar.height))
        }
        return areas
    }

    objectName: "streamTouchControls"

    StreamTouchControlsModel {
        id: controls
        onPauseRequested: layer.pauseRequested()
    }

    Loader {
        id: padLoader
        objectName: "padOverlayLoader"
        anchors.fill: parent
        active: layer.padOverlay !== null && (controls.touchControlsVisible || controls.editing)
        sourceComponent: layer.padOverlay
    }

    Loader {
        id: editLoader
        anchors.top: parent.top
        anchors.topMargin: 70
        anchors.horizontalCenter: parent.horizontalCenter
        active: controls.editing && layer.editBar !== null
        sourceComponent: layer.editBar
    }

    Rectangle {
        id: controlBar
        objectName: "touchControlBar"
        visible: !controls.editing
        anchors.top: parent.top
        anchors.topMargin: 70
        anchors.horizontalCenter: parent.horizontalCenter
        width: bar.implicitWidth + 32
        height: bar.implicitHeight + 16
        radius: height / 2
        // A frosted capsule that reads over dark and bright pictures alike.
        color: Qt.rgba(Theme.surfaceRaised.r, Theme.surfaceRaised.g, Theme.surfaceRaised.b, 0.8)
        border.width: 1
        border.color: Theme.separator

        Row {
            id: bar
            anchors.centerIn: parent
            // The stream has a window of its own, so nothing above mirrors it; only the bar turns
            // around, the controller under it keeps its sides.
            LayoutMirroring.enabled: Texts.rightToLeft
            spacing: 18
            Repeater {
                model: [
                    { name: "pauseButton", label: Texts.get("pause"), icon: "pause", run: () => controls.pause() },
                    { name: "keyboardButton", label: controls.keyboardLabel, icon: controls.keyboardIcon,
                      run: () => controls.toggleKeyboard() },
                    { name: "touchControlsButton", label: controls.visibilityLabel, icon: controls.visibilityIcon,
                      run: () => controls.toggleTouchControls() },
                    { name: "editControlsButton", label: Texts.get("edit_controls"), icon: "tune", run: () => controls.editControls() }
                ]
                delegate: ToolButton {
                    required property var modelData
                    objectName: modelData.name
                    width: Theme.touchTarget
                    height: Theme.touchTarget
                    // A tap on the bar leaves the keys with the game.
                    focusPolicy: Qt.NoFocus
                    Accessible.name: modelData.label
                    contentItem: Icon { name: modelData.icon; size: 20 }
                    onClicked: modelData.run()
                }
            }
        }
    }

    Component.onCompleted: controls.appear()
    Component.onDestruction: controls.disappear()
}
