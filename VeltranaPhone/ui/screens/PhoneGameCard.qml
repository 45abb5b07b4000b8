import QtQuick
import Veltrana.Theme
import Veltrana.Artwork

// The tile of one game: its box art with the favourite badge and its title. A tap, a click or
// Return asks for the detail; a long press, a right click or the Menu key (the controller's menu
// button) opens the card's menu.
Item {
    id: card

    property var game
    property string gameId
    property string title
    property string boxArtUrl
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

    function showDetail() {
        if (actions)
            actions.showDetail(game)
    }
    function play() {
        if (actions)
            actions.play(game)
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
    TapHandler {
        enabled: !(card.menu && card.menu.visible)
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.WithinBounds
        onTapped: card.showDetail()
        onLongPressed: card.openMenu()
    }
    TapHandler {
        enabled: !(card.menu && card.menu.visible)
        acceptedButtons: Qt.RightButton
        onTapped: card.openMenu()
    }

    GameBoxArt {
        id: art
        objectName: "cardBoxArt"
        width: parent.width
        height: width * 1.5
        url: card.boxArtUrl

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
        text: card.title
        color: Theme.primaryText
        font.pixelSize: card.titleSize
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

    FocusRing {
        radius: Theme.radiusM
    }
}
