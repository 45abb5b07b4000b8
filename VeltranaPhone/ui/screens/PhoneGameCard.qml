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
    readonly property alias menu: menu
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
        menu.open()
    }

    Keys.onReturnPressed: showDetail()
    Keys.onEnterPressed: showDetail()
    Keys.onSpacePressed: showDetail()
    Keys.onMenuPressed: openMenu()
    Accessible.onPressAction: showDetail()

    // Pointer handlers still see taps under a modal popup: the card stays deaf while its menu is up.
    TapHandler {
        enabled: !menu.visible
        acceptedButtons: Qt.LeftButton
        gesturePolicy: TapHandler.WithinBounds
        onTapped: card.showDetail()
        onLongPressed: card.openMenu()
    }
    TapHandler {
        enabled: !menu.visible
        acceptedButtons: Qt.RightButton
        onTapped: card.openMenu()
    }

    GameBoxArt {
        id: art
        objectName: "cardBoxArt"
        width: parent.width
        height: width * 1.5
        url: card.boxArtUrl

        Rectangle {
            objectName: "favoriteBadge"
            visible: card.favorite
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 4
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

    PhoneCardMenu {
        id: menu
        favorite: card.favorite
        onPlayChosen: card.play()
        onFavoriteChosen: card.toggleFavorite()
        onDetailsChosen: card.showDetail()
        onClosed: card.forceActiveFocus()
    }

    FocusRing {
        radius: Theme.radiusM
    }
}
