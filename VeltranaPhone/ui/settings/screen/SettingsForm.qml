import QtQuick
import Veltrana.Theme

// A scrolling page of settings sections that keeps the focused row in view, so a controller
// moving down the page never walks off screen.
Flickable {
    id: form
    default property alias sections: column.data
    property alias spacing: column.spacing

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * Theme.spacingM
    boundsBehavior: Flickable.StopAtBounds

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
        if (top - margin < contentY)
            contentY = Math.max(0, top - margin)
        else if (bottom + margin > contentY + height)
            contentY = Math.min(contentHeight - height, bottom + margin - height)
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
