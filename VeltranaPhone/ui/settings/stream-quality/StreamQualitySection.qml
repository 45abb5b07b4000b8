import QtQuick
import Veltrana.Theme

// The frame of the stream quality rows.
SettingsSection {
    title: Texts.get("stream_quality")
}
