import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The first section: how streams are asked for and played.
StreamQualitySection {
    id: section
    required property SettingsScreenModel screen
    readonly property StreamQualitySettings quality: screen.streamQuality

    SettingSelectionRow { width: section.width; selection: section.quality.resolution }
    SettingSelectionRow { width: section.width; selection: section.quality.frameRate }
    SettingSelectionRow { width: section.width; selection: section.quality.codec }
    SettingSelectionRow { width: section.width; selection: section.quality.colorMode }
    SettingSelectionRow { width: section.width; selection: section.quality.chromaSampling }
    SettingSelectionRow { width: section.width; selection: section.quality.audioFormat }
    SettingSelectionRow { width: section.width; selection: section.quality.keyboardLayout }
    SettingSelectionRow { width: section.width; selection: section.quality.gameLanguage }
    SettingSelectionRow { width: section.width; selection: section.quality.launchMode }
    BitrateStepperRow { width: section.width; quality: section.quality }
    SettingToggleRow {
        width: section.width
        accessibilityIdentifier: "settings.stream-quality.low-latency-mode"
        title: Texts.get("low_latency_mode")
        description: Texts.get("low_latency_mode_description")
        checked: section.quality.lowLatency
        onToggled: (on) => section.quality.lowLatency = on
    }
    SettingToggleRow {
        width: section.width
        accessibilityIdentifier: "settings.stream-quality.adaptive-frame-pacing"
        title: Texts.get("adaptive_frame_pacing")
        description: Texts.get("adaptive_frame_pacing_description")
        checked: section.quality.adaptiveFramePacing
        onToggled: (on) => section.quality.adaptiveFramePacing = on
    }
}
