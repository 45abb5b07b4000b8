pragma Singleton
import QtQuick

// Opens and leaves settings pages on the SettingsStack an item sits in, so a row deep inside a
// section needs no handle on the stack.
QtObject {
    function stackOf(item) {
        for (let candidate = item; candidate; candidate = candidate.parent) {
            if (candidate.settingsStackView === true)
                return candidate
        }
        return null
    }
    function push(fromItem, component, properties) {
        const stack = stackOf(fromItem)
        if (!stack) {
            console.warn("[Settings] no settings stack to open a page on")
            return null
        }
        return stack.open(component, properties, fromItem)
    }
    function pop(fromItem) {
        const stack = stackOf(fromItem)
        if (stack)
            stack.back()
    }
    function popToRoot(fromItem) {
        const stack = stackOf(fromItem)
        if (stack)
            stack.backToRoot()
    }
}
