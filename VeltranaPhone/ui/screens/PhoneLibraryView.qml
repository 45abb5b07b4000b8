import QtQuick
import Veltrana.Screens

// The library tab: the cloud library, searched in the view model, refreshed by a pull, the
// refresh button or F5.
PhoneGameGrid {
    id: view

    property var account: null
    property var navigation: null

    objectName: "phoneLibraryView"
    focus: true
    screen: PhoneCatalogScreenModel {
        kind: PhoneCatalogScreenModel.Library
        viewModel: view.viewModel
        account: view.account
    }
}
