import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The service's regions with the one in use checked; a list once loaded stays during a reload.
ServerPickerScreen {
    id: page
    required property ServerLocationPicker picker

    title: Texts.get("region")
    accessibilityIdentifier: "settings.server-location.region.page"
    Component.onCompleted: picker.loadServerInfo()

    ServerChoiceList {
        anchors.fill: parent
        visible: page.picker.hasRegions
        focus: visible
        choices: page.picker.regions
        checkIcon: "check_circle"
        checkColor: Theme.success
        footerText: Texts.get("server_selection_warning")
        onChosen: (key, row) => page.picker.selectRegion(row)
    }
    ServerPlaceholder {
        visible: !page.picker.hasRegions
        loading: page.picker.isLoadingRegions
        description: page.picker.regionError
    }
}
