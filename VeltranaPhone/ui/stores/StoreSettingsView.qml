import QtQuick
import Veltrana.Theme
import Veltrana.Settings
import Veltrana.Navigation

// The settings tab with the library rows' pages: connected stores and Install-to-Play pushed on
// the settings stack (Escape comes back to the row), the refresh's progress full screen. Each
// page takes a model of its own from `pages` and deletes it when it closes.
SettingsView {
    id: view
    // The host's StoreSettingsPages; without it the rows open nothing.
    property var pages: null
    // The interface's navigation coordinator, on which each store page is a modal context.
    property UIControllerNavigationCoordinator navigation: null

    libraryRefreshRunning: view.pages ? view.pages.refreshRunning : false
    storeConnectionsPage: view.pages ? storeConnections : null
    installToPlayPage: view.pages ? installToPlay : null
    libraryRefreshSheet: view.pages ? libraryRefresh : null

    Component {
        id: storeConnections
        StoreConnectionsView {
            id: storesPage
            model: view.pages.makeStoreConnectionsPage()
            progressModel: view.pages.makeLibraryRefreshProgress()
            navigation: view.navigation
            // After the page's own goodbye, which still asks its model to end the work.
            Component.onDestruction: {
                storesPage.model.destroy()
                storesPage.progressModel.destroy()
            }
        }
    }
    Component {
        id: installToPlay
        InstallToPlaySettingsView {
            id: installPage
            model: view.pages.makeInstallToPlayPage()
            navigation: view.navigation
            Component.onDestruction: installPage.model.destroy()
        }
    }
    Component {
        id: libraryRefresh
        LibraryRefreshProgressView {
            id: sheet
            model: view.pages.makeLibraryRefreshProgress()
            navigation: view.navigation
            Component.onDestruction: sheet.model.destroy()
        }
    }
}
