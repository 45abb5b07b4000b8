import QtQuick
import Veltrana.Theme

// A titled group of rows on the settings page; rows stack in the order given.
Column {
    id: section
    property string title
    property string footer
    default property alias rows: body.data

    spacing: Theme.spacingXS
    Text {
        width: section.width
        visible: section.title.length > 0
        text: section.title
        color: Theme.secondaryText
        font.pixelSize: Theme.footnote
        font.capitalization: Font.AllUppercase
        topPadding: Theme.spacingL
        bottomPadding: Theme.spacingXS
        leftPadding: Theme.spacingM
        rightPadding: Theme.spacingM
        horizontalAlignment: Text.AlignLeft
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Column {
        id: body
        width: section.width
        spacing: 1
    }
    Text {
        width: section.width
        visible: section.footer.length > 0
        text: section.footer
        color: Theme.tertiaryText
        font.pixelSize: Theme.caption
        wrapMode: Text.Wrap
        leftPadding: Theme.spacingM
        rightPadding: Theme.spacingM
        horizontalAlignment: Text.AlignLeft
    }
}
