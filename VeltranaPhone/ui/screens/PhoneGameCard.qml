import QtQuick
import Veltrana.Theme
import Veltrana.Artwork

// The tile of one game: its box art with the favourite badge and its title. A tap, a click or
// Return asks for the detail; a long press, a right click or the Menu key (the controller's menu
// button) opens the card's menu.
Item {
    id: card

    property var game
    // Asked for the game instead, when the card acts: a grid's cards hold no copy of their game.
    property var gameSource: null
    property string gameId
    // Aliases of what shows them, for the reason GameBoxArt.url is one.
    property alias title: titleText.text
    property alias boxArtUrl: art.url
    property bool favorite: false
    property var actions: null
    property var viewModel: null
    // Made on first use: a grid of cards would otherwise build a popup and its entries for every
    // card it shows, which is most of what a card costs to make.
    readonly property PhoneCardMenu menu: menuHolder.menu
    readonly property int titleSize: Theme.cardCaption(width)

    objectName: "gameCard"
    implicitWidth: 108
    implicitHeight: art.height + Theme.spacingXS + titleText.implicitHeight
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: title

    function currentGame() {
        return gameSource ? gameSource() : game
    }
    function showDetail() {
        if (actions)
            actions.showDetail(currentGame())
    }
    function play() {
        if (actions)
            actions.play(currentGame())
    }
    function toggleFavorite() {
        if (viewModel)
            viewModel.toggleFavorite(gameId)
    }
    function openMenu() {
        if (!menuHolder.menu)
            menuHolder.menu = menuComponent.createObject(card, { parent: card })
        menuHolder.menu.open()
    }
    // A card handed to another game (a grid reuses its cards) puts its menu away.
    function closeMenu() {
        if (menuHolder.menu)
            menuHolder.menu.close()
    }
    onGameIdChanged: closeMenu()

    QtObject {
        id: menuHolder
        property PhoneCardMenu menu: null
    }

    Keys.onReturnPressed: showDetail()
    Keys.onEnterPressed: showDetail()
    Keys.onSpacePressed: showDetail()
    Keys.onMenuPressed: openMenu()
    Accessible.onPressAction: showDetail()

    // Pointer handlers still see taps under a modal popup: the card stays deaf while its menu is up.
    // One handler for both buttons: a grid makes one for every card it shows.
    TapHandler {
        enabled: !(card.menu && card.menu.visible)
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        gesturePolicy: TapHandler.WithinBounds
        onTapped: (point, button) => button === Qt.RightButton ? card.openMenu() : card.showDetail()
        onLongPressed: card.openMenu()
    }

    GameBoxArt {
        id: art
        objectName: "cardBoxArt"
        width: parent.width
        height: width * 1.5

        // Made only on a favourite's card: most cards never show it.
        Loader {
            active: card.favorite
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 4
            sourceComponent: Rectangle {
                objectName: "favoriteBadge"
                width: heart.implicitWidth + 10
                height: width
                radius: width / 2
                color: Qt.rgba(0, 0, 0, 0.5)
                Icon {
                    id: heart
                    anchors.centerIn: parent
                    name: "favorite"
                    size: card.titleSize + 2
                    color: "#ff6fae"
                }
            }
        }
    }

    Text {
        id: titleText
        objectName: "cardTitle"
        anchors.top: art.bottom
        anchors.topMargin: Theme.spacingXS
        width: parent.width
        color: Theme.primaryText
        font.pixelSize: card.titleSize
        // A search rebinds every card the grid holds, and laying out their titles was most of
        // that. Latin titles are laid out without OpenType shaping (kerning stays); a script
        // that needs shaping, Arabic say, is still shaped.
        font.preferShaping: false
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignLeft
    }

    Component {
        id: menuComponent
        PhoneCardMenu {
            favorite: card.favorite
            onPlayChosen: card.play()
            onFavoriteChosen: card.toggleFavorite()
            onDetailsChosen: card.showDetail()
            onClosed: card.forceActiveFocus()
        }
    }

    // Made while the card has the focus only: one card in a page of them shows it.
    Loader {
        anchors.fill: parent
        z: 1000
        active: card.activeFocus
        sourceComponent: FocusRing {
            radius: Theme.radiusM
            visible: true
        }
    }
}
