import QtQuick
import Veltrana.Theme

// The title row of a settings page: stands where a navigation title would.
Text {
    property string accessibilityIdentifier

    objectName: accessibilityIdentifier
    font.pixelSize: Theme.title2
    font.bold: true
    color: Theme.primaryText
    elide: Text.ElideRight
    maximumLineCount: 1
    horizontalAlignment: Text.AlignLeft
    topPadding: Theme.spacingS
    bottomPadding: Theme.spacingS
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
