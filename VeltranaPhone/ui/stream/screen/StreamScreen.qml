import QtQuick
import QtQuick.Controls
import Veltrana.Stream
import Veltrana.StreamOverlay
import Veltrana.VirtualController
import Veltrana.Theme

// The full-screen GFN stream screen: content for every stream state, the video with its
// overlays while streaming, and the pause menu, text entry and end confirmation over it.
Item {
    id: screen
    objectName: "stream.screen"
    required property StreamScreenModel model
    // Where the touch controls and the statistics overlay go while the stream plays.
    property alias touchControlsSlot: touchControlsSlot
    property alias statisticsSlot: statisticsSlot
    // The on-screen keyboard is up; the touch controls set it, its dismissal clears it.
    property alias keyboardActive: keyboard.active
    readonly property string state_: model.state
    readonly property bool loading: state_ === "idle" || state_ === "connecting"
    readonly property bool streaming: state_ === "streaming"

    focus: true
    // The stream has a window of its own, so nothing above mirrors it: in a right-to-left language
    // every panel over it reads from the right.
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true

    // The window opens full screen; F11 takes it out and back, as in the main window. A
    // shortcut, so the key switches before it could reach the game.
    Shortcut {
        sequence: "F11"
        context: Qt.WindowShortcut
        onActivated: {
            const window = screen.Window.window
            if (window)
                window.visibility = window.visibility === Window.FullScreen ? Window.Windowed : Window.FullScreen
        }
    }

    Rectangle {
        anchors.fill: parent
        color: StreamTheme.background
    }

    Loader {
        objectName: "stream.loading"
        anchors.fill: parent
        active: screen.loading
        sourceComponent: StreamLoadingOverlay { model: screen.model }
    }

    Loader {
        objectName: "stream.panel"
        anchors.fill: parent
        active: !screen.loading && !screen.streaming
        sourceComponent: StreamStatePanel { model: screen.model; kind: screen.state_ }
    }

    // The playing stream. The video surface exists only while streaming: made, it is attached
    // to the stream controller, as every connect hands the controller a fresh view.
    Item {
        id: streamLayer
        objectName: "stream.layer"
        anchors.fill: parent
        visible: screen.streaming

        Loader {
            id: videoLoader
            anchors.fill: parent
            active: screen.streaming
            sourceComponent: VideoSurfaceView {
                objectName: "stream.video"
                focus: true
                Component.onCompleted: screen.model.attachVideoSurface(this)
            }
            onLoaded: if (screen.model.overlay === "none") item.forceActiveFocus()
        }

        Item {
            id: touchControlsSlot
            objectName: "stream.touch-controls"
            anchors.fill: parent
            visible: screen.model.overlay === "none"
            // The on-screen controller keeps its sides in every language, as a pad in the hands
            // does; its bar and editor turn around by themselves.
            LayoutMirroring.enabled: false
            LayoutMirroring.childrenInherit: true

            // Made anew each time it shows, so a choice to show or hide the controls lasts until
            // the pause menu opens.
            Loader {
                id: touchLayerLoader
                objectName: "stream.touch-controls.layer"
                anchors.fill: parent
                active: screen.model.layers !== null && screen.streaming && screen.model.overlay === "none"
                sourceComponent: StreamTouchControls {
                    id: touchLayer
                    controller: screen.model.layers.controller
                    factory: screen.model.layers.touchControls
                    padOverlay: touchLayer.model.controllerModel ? padComponent : null
                    editBar: touchLayer.model.controllerModel ? editBarComponent : null
                    onPauseRequested: screen.model.menuPress()

                    Component {
                        id: padComponent
                        // Over the stream the mouse plays the game, not the pad.
                        ControllerOverlay { model: touchLayer.model.controllerModel; mouseAsTouch: false }
                    }
                    Component {
                        id: editBarComponent
                        // Below the bar's own place, down to the bottom, where it may be moved.
                        EditBar {
                            model: touchLayer.model.controllerModel
                            width: touchLayer.width
                            height: touchLayer.height - 70
                        }
                    }
                    // The bar's keyboard button and the screen's key input are one keyboard.
                    Connections {
                        target: touchLayer.model
                        function onKeyboardActiveChanged() { keyboard.active = touchLayer.model.keyboardActive }
                    }
                    Connections {
                        target: keyboard
                        function onActiveChanged() { touchLayer.model.keyboardActive = keyboard.active }
                    }
                    // The editor's buttons took the keys; closed, it gives them back to the game.
                    Connections {
                        target: touchLayer.model
                        function onEditingChanged() {
                            if (!touchLayer.model.editing && !keyboard.active && videoLoader.item)
                                videoLoader.item.forceActiveFocus()
                        }
                    }
                    Component.onCompleted: touchLayer.model.keyboardActive = keyboard.active
                }
            }
        }

        // In the top trailing corner, at its ideal size, unless that would cover the on-screen
        // controls or their bar: then beside them, as near that corner as they leave room for.
        StatisticsDock {
            id: statisticsDock
            area: Qt.size(streamLayer.width, streamLayer.height)
            panelSize: Qt.size(statisticsOverlay.width, statisticsOverlay.height)
            keepClear: touchControlsSlot.visible && touchLayerLoader.item ? touchLayerLoader.item.keepClear : []
            trailingIsLeft: Texts.rightToLeft
        }

        Item {
            id: statisticsSlot
            objectName: "stream.statistics"
            x: statisticsDock.position.x
            y: statisticsDock.position.y
            width: statisticsOverlay.width
            height: statisticsOverlay.height
            scale: statisticsDock.scale
            transformOrigin: Item.TopLeft
            visible: screen.model.statsMode !== "off"
            opacity: visible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: StreamTheme.fast; easing.type: Easing.InOutQuad } }

            // Switched off, the overlay goes, and its microphone sampling with it.
            Loader {
                id: statisticsOverlay
                objectName: "stream.statistics.overlay"
                active: screen.model.layers !== null && screen.model.statsMode !== "off"
                sourceComponent: StatsOverlay {
                    controller: screen.model.layers.controller
                    microphoneEnabled: screen.model.layers.microphoneEnabled
                    automaticServerId: screen.model.layers.automaticServerId
                }
            }
        }

        StreamKeyboard {
            id: keyboard
            model: screen.model
            returnFocusTo: videoLoader.item
            enabled: screen.streaming && screen.model.overlay === "none"
        }

        StreamTimeIndicators {
            anchors.fill: parent
            model: screen.model
        }

        StreamPauseMenu {
            id: pauseMenu
            objectName: "stream.pause"
            accessibilityPrefix: "stream.pause"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            // Placed by hand, as it slides: in a right-to-left language it comes in at the right edge.
            readonly property bool fromRight: screen.LayoutMirroring.enabled
            x: visible ? (fromRight ? parent.width - width : 0) : (fromRight ? parent.width : -width)
            visible: screen.model.overlay === "pauseMenu"
            statsLabel: screen.model.statisticsLabel
            isEndDisabled: screen.model.isEndingSession
            // The membership's time left, for plans whose play time runs out.
            footer: Row {
                objectName: "stream.pause.remaining-time"
                visible: screen.model.remainingTimeText !== ""
                spacing: 6
                Text {
                    text: "schedule"
                    font.family: StreamTheme.iconFamily
                    font.pixelSize: StreamTheme.caption + 2
                    color: remainingTime.color
                    Accessible.ignored: true
                }
                Text {
                    id: remainingTime
                    text: screen.model.remainingTimeText
                    font.pixelSize: StreamTheme.caption
                    font.weight: Font.Medium
                    color: screen.model.remainingTimeIsLow ? StreamTheme.orange : Qt.rgba(1, 1, 1, 0.8)
                }
            }
            texts: function(key) { return screen.model.text(key) }
            onResumeRequested: screen.model.resume()
            onCycleStatisticsRequested: screen.model.cycleStatistics()
            onLeaveRequested: screen.model.leaveGame()
            onEndRequested: screen.model.requestEndSession()
            onVisibleChanged: if (visible) focusFirst()
            Behavior on x { NumberAnimation { duration: StreamTheme.fast; easing.type: Easing.InOutQuad } }
        }

        Loader {
            objectName: "stream.text-entry"
            anchors.fill: parent
            active: screen.model.overlay === "textEntry"
            sourceComponent: StreamTextEntryOverlay {
                model: screen.model
                entry: screen.model.textEntry
                scale: 1
                opacity: 1
            }
        }
    }

    // The end confirmation: ending is for good; leaving keeps the game for a resume.
    Rectangle {
        id: endAlert
        objectName: "stream.end-alert"
        anchors.fill: parent
        visible: screen.model.showExitConfirmation
        color: Qt.rgba(0, 0, 0, 0.5)
        onVisibleChanged: if (visible) keepButton.forceActiveFocus()
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(420, parent.width - 40)
            height: alertColumn.implicitHeight + 48
            radius: 14
            color: "#2c2c2e"
            Column {
                id: alertColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                Text {
                    text: screen.model.text("end_session_title")
                    font.pixelSize: StreamTheme.title3
                    font.bold: true
                    color: "white"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    text: screen.model.text("end_session_message")
                    font.pixelSize: StreamTheme.callout
                    color: StreamTheme.secondary
                    wrapMode: Text.Wrap
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 16
                    StreamButton {
                        id: confirmButton
                        objectName: "stream.end-alert.end-session"
                        text: screen.model.text("end_session")
                        tint: StreamTheme.red
                        onClicked: screen.model.endSession()
                        KeyNavigation.right: keepButton
                    }
                    StreamButton {
                        id: keepButton
                        objectName: "stream.end-alert.keep-playing"
                        text: screen.model.text("keep_playing")
                        onClicked: screen.model.keepPlaying()
                        KeyNavigation.left: confirmButton
                        Keys.onEscapePressed: screen.model.keepPlaying()
                    }
                }
            }
        }
    }

    // The service runs as many sessions as the account may have: asked before this game's running
    // sessions, another device's too, are ended to make room for this one.
    Rectangle {
        objectName: "stream.session-limit-alert"
        anchors.fill: parent
        visible: screen.model.showsSessionLimitPrompt
        color: Qt.rgba(0, 0, 0, 0.6)
        onVisibleChanged: if (visible) limitCancelButton.forceActiveFocus()
        MouseArea { anchors.fill: parent }
        Rectangle {
            anchors.centerIn: parent
            width: Math.min(460, parent.width - 40)
            height: limitColumn.implicitHeight + 48
            radius: 14
            color: "#2c2c2e"
            Column {
                id: limitColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: 16
                Text {
                    text: screen.model.text("cloud_session_active")
                    font.pixelSize: StreamTheme.title3
                    font.bold: true
                    color: "white"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    objectName: "stream.session-limit-alert.games"
                    text: screen.model.sessionLimitGames.join("\n")
                    font.pixelSize: StreamTheme.callout
                    font.bold: true
                    color: "white"
                    wrapMode: Text.Wrap
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    text: screen.model.text("end_session_from_home_message")
                    font.pixelSize: StreamTheme.callout
                    color: StreamTheme.secondary
                    wrapMode: Text.Wrap
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 16
                    StreamButton {
                        id: limitEndButton
                        objectName: "stream.session-limit-alert.end-session"
                        text: screen.model.text("end_session")
                        tint: StreamTheme.red
                        onClicked: screen.model.answerSessionLimit(true)
                        KeyNavigation.right: limitCancelButton
                    }
                    StreamButton {
                        id: limitCancelButton
                        objectName: "stream.session-limit-alert.cancel"
                        text: screen.model.text("cancel")
                        onClicked: screen.model.answerSessionLimit(false)
                        KeyNavigation.left: limitEndButton
                        Keys.onEscapePressed: screen.model.answerSessionLimit(false)
                    }
                }
            }
        }
    }

    // A closed overlay gives the keys back to the game.
    Connections {
        target: screen.model
        function onChanged() {
            if (screen.streaming && screen.model.overlay === "none" && !screen.model.showExitConfirmation
                    && !keyboard.active && videoLoader.item && !videoLoader.item.activeFocus)
                videoLoader.item.forceActiveFocus()
        }
    }
}
