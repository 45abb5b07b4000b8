import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// The frame of the server pages: the title row, then the page's content below it.
FocusScope {
    id: screen
    property string title
    property string accessibilityIdentifier
    default property alias content: body.data

    objectName: accessibilityIdentifier
    Accessible.name: title

    Rectangle { anchors.fill: parent; color: Theme.background }
    SettingsPageTitle {
        id: heading
        x: Theme.spacingM
        y: Theme.spacingM
        width: screen.width - 2 * Theme.spacingM
        text: screen.title
        accessibilityIdentifier: screen.accessibilityIdentifier + ".title"
    }
    Item {
        id: body
        anchors.top: heading.bottom
        anchors.topMargin: Theme.spacingS
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
    }
}
