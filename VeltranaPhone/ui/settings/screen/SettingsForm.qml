import QtQuick
import Veltrana.Theme
import Veltrana.Navigation

// A scrolling page of settings sections that keeps the focused row in view, so a controller
// moving down the page never walks off screen.
Flickable {
    id: form
    default property alias sections: column.data
    property alias spacing: column.spacing

    // How much of the form's bottom the controller's hints bar covers: a row's switch or value
    // sits at its far end, right under the bar. The last row can scroll clear of it too.
    readonly property real hintsOverlap: {
        const covered = ControllerHints.coveredHeight
        const window = form.Window.window
        if (covered <= 0 || !window)
            return 0
        return Math.max(0, covered - (window.height - form.mapToItem(null, 0, form.height).y))
    }

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * Theme.spacingM + hintsOverlap
    boundsBehavior: Flickable.StopAtBounds
    onHintsOverlapChanged: reveal(Window.activeFocusItem)

    function reveal(item) {
        if (!item || item === form)
            return
        let inside = false
        for (let candidate = item.parent; candidate; candidate = candidate.parent) {
            if (candidate === column) { inside = true; break }
        }
        if (!inside)
            return
        const top = item.mapToItem(column, 0, 0).y + column.y
        const bottom = top + item.height
        const margin = Theme.spacingL
        const bottomMargin = Math.max(margin, hintsOverlap + Theme.spacingS)
        if (top - margin < contentY)
            contentY = Math.max(0, top - margin)
        else if (bottom + bottomMargin > contentY + height)
            contentY = Math.min(contentHeight - height, bottom + bottomMargin - height)
    }

    Connections {
        target: form.Window.window
        function onActiveFocusItemChanged() { form.reveal(form.Window.activeFocusItem) }
    }

    Column {
        id: column
        x: Theme.spacingM
        y: Theme.spacingM
        width: form.width - 2 * Theme.spacingM
        spacing: Theme.spacingS
    }
}
