import QtQuick
import Veltrana.Theme

// Stands in for a screen that is built elsewhere, with the inputs that screen receives, so
// putting the real type in its place changes one line.
Rectangle {
    id: placeholder

    property string screenName
    property string title
    property var games: null
    property var actions: null
    property var metrics: null
    property var navigation: null
    property var settings: null

    color: Theme.background
    objectName: screenName
    Accessible.name: title

    Column {
        anchors.centerIn: parent
        spacing: Theme.spacingS
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: placeholder.title
            color: Theme.primaryText
            font.pixelSize: Theme.title
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: placeholder.games !== null && placeholder.games.filteredStoreGamesModel !== undefined
            text: placeholder.games ? Texts.format("search_games_count", [placeholder.games.filteredStoreGamesModel.count]) : ""
            color: Theme.secondaryText
            font.pixelSize: Theme.subheadline
        }
    }
}
