import QtQuick
import Veltrana.Theme
import Veltrana.Navigation

// The controller's buttons and what each does where the focus is, in the glyphs of the
// controller in hand; shown only while a controller is what the player uses.
Rectangle {
    id: bar
    // The window's focused item: the hints follow it.
    property Item focusItem: null
    // Whether the shoulder buttons switch tabs here.
    property bool showsTabs: false

    readonly property bool shapes: ControllerHints.glyphs === "shapes"
    // What the focus sits in, found once per move.
    readonly property var place: {
        const found = { card: false, detail: false, tabBar: false, settingsDepth: 0, content: false }
        for (let at = focusItem; at; at = at.parent) {
            const name = at.objectName || ""
            if (name === "gameCard" || name.startsWith("gameCard-"))
                found.card = true
            else if (name === "phoneGameDetailView")
                found.detail = true
            else if (name === "mainTabBar")
                found.tabBar = true
            else if (name === "mainTabContent")
                found.content = true
            else if (name === "settings.stack" && found.settingsDepth === 0)
                found.settingsDepth = at.depth
        }
        return found
    }
    readonly property var hints: {
        const list = [{ button: "a", text: Texts.get(place.card && !place.detail ? "details" : "select") }]
        if (place.detail)
            list.push({ button: "b", text: Texts.get("close") })
        else if (place.content || place.settingsDepth > 1)
            list.push({ button: "b", text: Texts.get("back") })
        if (place.card && !place.detail)
            list.push({ button: "menu", text: Texts.get("options") })
        if (showsTabs && !place.detail)
            list.push({ button: "shoulders", text: Texts.get("switch_tab") })
        return list
    }

    visible: ControllerHints.controllerInUse && focusItem !== null
    // From its top to the bottom of what it is placed in (the window's overlay), wherever that is.
    Binding {
        target: ControllerHints
        property: "coveredHeight"
        value: bar.visible && bar.parent ? bar.parent.height - bar.y : 0
    }
    width: row.implicitWidth + 2 * Theme.spacingM
    height: row.implicitHeight + 2 * Theme.spacingS
    radius: height / 2
    color: Theme.surfaceRaised
    opacity: 0.94
    border.color: Theme.separator
    Accessible.ignored: true

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingL
        Repeater {
            model: bar.hints
            Row {
                required property var modelData
                objectName: "hint." + modelData.button
                spacing: Theme.spacingXS
                Repeater {
                    model: modelData.button === "shoulders" ? ["lb", "rb"] : [modelData.button]
                    Rectangle {
                        required property string modelData
                        readonly property bool round: modelData === "a" || modelData === "b"
                        anchors.verticalCenter: parent.verticalCenter
                        width: round ? 28 : glyph.implicitWidth + 14
                        height: 28
                        radius: round ? 14 : 7
                        color: Theme.surface
                        border.color: bar.glyphColor(modelData)
                        border.width: 2
                        Text {
                            id: glyph
                            anchors.centerIn: parent
                            text: bar.glyphText(parent.modelData)
                            color: bar.glyphColor(parent.modelData)
                            font.pixelSize: Theme.footnote
                            font.bold: true
                        }
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.text
                    color: Theme.primaryText
                    font.pixelSize: Theme.body
                }
            }
        }
    }

    // PlayStation's face buttons wear shapes where the others wear letters; both put the
    // confirming button at the bottom, which SDL calls A.
    function glyphText(button) {
        switch (button) {
        case "a": return shapes ? "\u2715" : "A"
        case "b": return shapes ? "\u25CB" : "B"
        case "menu": return shapes ? "OPTIONS" : "\u2261"
        case "lb": return shapes ? "L1" : "LB"
        case "rb": return shapes ? "R1" : "RB"
        }
        return ""
    }
    function glyphColor(button) {
        switch (button) {
        case "a": return shapes ? "#7ca6e8" : "#6fbf4a"
        case "b": return shapes ? "#e8737a" : "#e0574f"
        }
        return Theme.primaryText
    }
}
