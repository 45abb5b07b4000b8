import QtQuick
import Veltrana.Settings
import Veltrana.SignIn

// The settings' network test is the shared measuring sheet over the settings' own target; its
// Close and Escape leave the page.
CloudNetworkTestView {
    id: page
    onDismissed: SettingsNavigation.pop(page)
    Component.onDestruction: test.destroy()
}
