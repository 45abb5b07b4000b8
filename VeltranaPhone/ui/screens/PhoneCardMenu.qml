import QtQuick
import QtQuick.Controls
import Veltrana.Theme

// A card's menu: Play, the favourite flip, Details. Arrows move, Return chooses, Escape closes;
// focus goes back to the card when it closes.
Popup {
    id: menu

    property bool favorite: false
    signal playChosen()
    signal favoriteChosen()
    signal detailsChosen()

    objectName: "cardMenu"
    modal: true
    focus: true
    padding: Theme.spacingS
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: (parent ? (parent.width - width) / 2 : 0)
    y: (parent ? parent.height / 3 : 0)

    background: Rectangle {
        color: Theme.surfaceRaised
        radius: Theme.radiusM
        border.color: Theme.separator
    }

    onOpened: playEntry.forceActiveFocus()

    // Closes once the tap that chose is over, so the card underneath (deaf while the menu shows)
    // never sees the end of it.
    function choose(entry) {
        Qt.callLater(function () {
            menu.close()
            entry()
        })
    }

    contentItem: Column {
        spacing: Theme.spacingXS
        PhoneMenuEntry {
            id: playEntry
            objectName: "menuPlay"
            text: Texts.get("play")
            icon: "play_arrow"
            KeyNavigation.down: favoriteEntry
            onClicked: menu.choose(menu.playChosen)
        }
        PhoneMenuEntry {
            id: favoriteEntry
            objectName: "menuFavorite"
            text: menu.favorite ? Texts.get("remove_from_favorites") : Texts.get("add_to_favorites")
            icon: menu.favorite ? "heart_broken" : "favorite_border"
            KeyNavigation.up: playEntry
            KeyNavigation.down: detailsEntry
            onClicked: menu.choose(menu.favoriteChosen)
        }
        PhoneMenuEntry {
            id: detailsEntry
            objectName: "menuDetails"
            text: Texts.get("details")
            icon: "info"
            KeyNavigation.up: favoriteEntry
            onClicked: menu.choose(menu.detailsChosen)
        }
    }
}
