import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// How the app's own window shows: filling the screen, or in a window of the desktop.
SettingsSection {
    id: section
    required property FullScreenSetting setting

    title: Texts.get("display")

    SettingToggleRow {
        width: section.width
        accessibilityIdentifier: "settings.display.full-screen"
        title: Texts.get("full_screen")
        description: Texts.get("full_screen_description")
        checked: section.setting.fullScreen
        onToggled: (on) => section.setting.fullScreen = on
    }
}
