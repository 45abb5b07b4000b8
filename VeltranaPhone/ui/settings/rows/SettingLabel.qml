import QtQuick
import Veltrana.Theme

// A setting's title over its description: caption-size in a phone-wide window, larger where
// the window is a desktop's or a handheld's held at arm's length.
Column {
    id: label
    property string title
    property string description
    property bool descriptionIsWarning: false

    spacing: Theme.spacingXS
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingS

    Text {
        width: label.width
        text: label.title
        color: Theme.primaryText
        font.pixelSize: Theme.body
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Text {
        width: label.width
        visible: label.description.length > 0
        text: label.description
        color: label.descriptionIsWarning ? Theme.warning : Theme.secondaryText
        font.pixelSize: label.Window.width >= 1000 ? Theme.subheadline : Theme.caption
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
