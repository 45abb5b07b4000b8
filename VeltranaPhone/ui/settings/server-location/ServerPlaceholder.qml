import QtQuick
import Veltrana.Theme

// The loading or "can't load" state of a server list.
Column {
    id: placeholder
    property bool loading: false
    property string description

    objectName: loading ? "settings.server-location.loading" : "settings.server-location.unavailable"
    width: parent ? parent.width : 0
    topPadding: 120
    spacing: Theme.spacingS
    Icon {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !placeholder.loading
        name: "wifi_off"
        size: 40
        color: Theme.secondaryText
    }
    Text {
        width: placeholder.width
        horizontalAlignment: Text.AlignHCenter
        text: placeholder.loading ? Texts.get("loading_servers") : Texts.get("cant_load_servers")
        color: Theme.primaryText
        font.pixelSize: Theme.headline
        font.bold: !placeholder.loading
        wrapMode: Text.Wrap
    }
    Text {
        width: placeholder.width
        visible: !placeholder.loading && text.length > 0
        horizontalAlignment: Text.AlignHCenter
        text: placeholder.description
        color: Theme.secondaryText
        font.pixelSize: Theme.subheadline
        wrapMode: Text.Wrap
    }
}
