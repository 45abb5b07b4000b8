import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The countries that have servers, named and sorted in the reader's language.
ServerPickerScreen {
    id: page
    required property ServerLocationPicker picker

    title: Texts.get("servers")
    accessibilityIdentifier: "settings.server-location.servers.page"
    Component.onCompleted: picker.loadZones()

    ServerChoiceList {
        id: list
        anchors.fill: parent
        visible: !page.picker.isLoadingServers && !page.picker.hasServerError
        focus: visible
        choices: page.picker.countries
        onChosen: (key, row) => SettingsNavigation.push(list, cityPage,
                      { picker: page.picker, countryCode: key, cities: page.picker.makeCityList(key) })
    }
    ServerPlaceholder {
        visible: page.picker.isLoadingServers || page.picker.hasServerError
        loading: page.picker.isLoadingServers
        description: page.picker.serverError
    }
    Component {
        id: cityPage
        ServerCityPage {}
    }
}
