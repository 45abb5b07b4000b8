import QtQuick
import Veltrana.Theme

// The session end warning and whether in-game settings stay on the cloud PC.
SettingsSection {
    id: section
    required property var fields
    // A free membership cannot keep in-game settings; its tier's display name for the notice.
    property bool isFreeMembership: false
    property string membershipLabel

    title: Texts.get("game")

    StepperRow {
        identifier: "settings.game.session-end-warning"
        title: Texts.get("session_end_warning")
        description: Texts.get("session_end_warning_description")
        valueText: section.fields.sessionEndWarningText
        valueWidth: 128
        decrementEnabled: section.fields.sessionEndWarningMinutes > 1
        incrementEnabled: section.fields.sessionEndWarningMinutes < 60
        onStepped: (direction) => section.fields.stepSessionEndWarning(direction)
    }
    SettingToggleRow {
        width: section.width
        title: Texts.get("save_in_game_settings")
        description: section.isFreeMembership
                     ? Texts.format("save_in_game_settings_free_unavailable", [section.membershipLabel])
                     : Texts.get("save_in_game_settings_description")
        descriptionIsWarning: section.isFreeMembership
        checked: section.fields.persistInGameSettings
        enabledRow: !section.isFreeMembership
        onToggled: (on) => section.fields.persistInGameSettings = on
    }
}
