import QtQuick
import Veltrana.Screens

// The store tab: the whole catalog, searched in the view model.
PhoneGameGrid {
    id: view

    property var account: null
    property var navigation: null

    objectName: "phoneStoreView"
    focus: true
    screen: PhoneCatalogScreenModel {
        kind: PhoneCatalogScreenModel.Store
        viewModel: view.viewModel
        account: view.account
    }
}
