import QtQuick
import QtQuick.Controls
import Veltrana.Theme

// The navigation stack of the settings tab. Escape (a controller's back) leaves a sub-page and
// focus returns to the row that opened it; open pages through SettingsNavigation.
StackView {
    id: stack
    readonly property bool settingsStackView: true
    // A page sliding in or out stays inside the settings, off the tab bar beside them.
    clip: true
    // The item that had focus when each page above the root was opened.
    property var focusOrigins: []

    function open(component, properties, origin) {
        focusOrigins.push(origin)
        const page = push(component, properties)
        if (page)
            page.forceActiveFocus()
        return page
    }
    function back() {
        if (depth > 1)
            pop()
    }
    function backToRoot() {
        pop(null)
    }

    onDepthChanged: {
        let origin = null
        while (focusOrigins.length >= depth)
            origin = focusOrigins.pop()
        if (origin)
            origin.forceActiveFocus()
    }
    Keys.onEscapePressed: (event) => {
        event.accepted = depth > 1
        back()
    }
    background: Rectangle { color: Theme.background }
}
