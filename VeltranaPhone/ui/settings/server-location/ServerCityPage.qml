import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The cities of one country.
ServerPickerScreen {
    id: page
    required property ServerLocationPicker picker
    required property string countryCode
    required property ServerChoiceListModel cities

    title: picker.countryName(countryCode)
    accessibilityIdentifier: "settings.server-location.country.page"
    Component.onDestruction: cities.destroy()

    ServerChoiceList {
        id: list
        anchors.fill: parent
        choices: page.cities
        onChosen: (key, row) => SettingsNavigation.push(list, zonePage,
                      { picker: page.picker, zones: page.picker.makeZonePage(page.countryCode, key) })
    }
    Component {
        id: zonePage
        ZonePickerPage {}
    }
}
