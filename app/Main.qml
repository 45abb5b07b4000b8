import QtQuick
import QtQuick.Window
import Veltrana.Theme

Window {
    id: window
    width: 1280
    height: 720
    title: Texts.get("app_name")
    color: Theme.background

    // Where the window was before it filled the screen, to go back to.
    property rect windowedGeometry: Qt.rect(x, y, 1280, 720)

    // Without a window manager (a handheld's game session, a bare X server) nobody honours a
    // full-screen request, so the window takes the screen's size itself.
    function fillScreen() {
        x = window.screen.virtualX
        y = window.screen.virtualY
        width = window.screen.width
        height = window.screen.height
    }

    function showFullScreen(on) {
        if (on === (visibility === Window.FullScreen))
            return
        if (on) {
            windowedGeometry = Qt.rect(x, y, width, height)
            fillScreen()
            visibility = Window.FullScreen
        } else {
            visibility = Window.Windowed
            x = windowedGeometry.x
            y = windowedGeometry.y
            width = windowedGeometry.width
            height = windowedGeometry.height
        }
    }

    // Shown full screen or windowed, as the user chose or the screen suggests.
    Component.onCompleted: {
        if (fullScreenSetting.fullScreen)
            fillScreen()
        visibility = fullScreenSetting.fullScreen ? Window.FullScreen : Window.Windowed
    }

    Connections {
        target: fullScreenSetting
        function onFullScreenChanged() { window.showFullScreen(fullScreenSetting.fullScreen) }
    }

    // F11 goes by what the window is now (a window manager may have taken it out of full
    // screen on its own) and keeps the result as the user's choice.
    Shortcut {
        sequence: "F11"
        context: Qt.WindowShortcut
        onActivated: {
            const on = window.visibility !== Window.FullScreen
            window.showFullScreen(on)
            fullScreenSetting.fullScreen = on
        }
    }

    // Right-to-left for Arabic and Hebrew; every screen below inherits it.
    LayoutMirroring.enabled: shellRoot.rightToLeft
    LayoutMirroring.childrenInherit: true

    // Everything the window shows is made once it has drawn its first frame (AppComposition
    // activates it then): the window comes up at once in the theme's colour instead of waiting
    // first for the types of the controls and of every screen module.
    Loader {
        id: content
        objectName: "windowContent"
        anchors.fill: parent
        focus: true
        active: false
        source: Qt.resolvedUrl("MainWindowContent.qml")
    }
}
