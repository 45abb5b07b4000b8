import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Screens

// The library's and the store's page: the search field over a grid of cards, a progress
// indicator or a message. Arrows move between cards (Up from the first row goes to the search
// field), Return opens a game, Menu opens its card's menu.
FocusScope {
    id: grid

    property PhoneCatalogScreenModel screen
    property var actions: null
    property var viewModel: null
    property var metrics: null
    readonly property real gridMinimum: metrics && metrics.gridMinimum > 0 ? metrics.gridMinimum : 104
    readonly property alias search: search
    readonly property alias cards: cards

    Keys.onPressed: event => {
        if (grid.screen.refreshable && (event.key === Qt.Key_F5 || event.matches(StandardKey.Refresh))) {
            grid.screen.refresh()
            event.accepted = true
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: header
        width: parent.width
        height: Theme.touchTarget + 2 * Theme.spacingS
        Text {
            objectName: "screenTitle"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            text: grid.screen.title
            color: Theme.primaryText
            font.pixelSize: Theme.title
            font.bold: true
        }
        PhoneButton {
            id: refreshButton
            objectName: "screenRefresh"
            visible: grid.screen.refreshable
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            icon: "refresh"
            iconOnly: true
            text: Texts.get("refresh")
            kind: "plain"
            busy: grid.screen.refreshing
            KeyNavigation.down: search
            onClicked: grid.screen.refresh()
        }
    }

    // With no games shown yet (loading, or nothing found), the search takes the focus instead.
    function focusFirst() {
        if (cards.visible && cards.count > 0)
            cards.forceActiveFocus()
        else
            search.forceActiveFocus()
    }

    PhoneSearchField {
        id: search
        objectName: "searchField"
        anchors.top: header.bottom
        anchors.topMargin: Theme.spacingS
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.spacingM
        anchors.rightMargin: Theme.spacingM
        text: grid.screen.searchText
        onEdited: value => grid.screen.searchText = value
        onFinished: if (cards.visible) cards.forceActiveFocus()
        KeyNavigation.down: cards.visible ? cards : null
        KeyNavigation.up: refreshButton.visible ? refreshButton : null
    }

    Item {
        id: body
        anchors.top: search.bottom
        anchors.topMargin: Theme.spacingS
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        GridView {
            id: cards
            objectName: "gameGrid"
            readonly property real available: body.width - 2 * Theme.spacingM
            readonly property int columns: grid.screen.columnsFor(available, grid.gridMinimum)
            readonly property real cardWidth: grid.screen.cellWidthFor(available, grid.gridMinimum)
            visible: grid.screen.content === PhoneCatalogScreenModel.Grid
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingM
            // 12 wider than the cards' room: the last column's spacing falls outside.
            anchors.rightMargin: Theme.spacingM - 12
            topMargin: Theme.spacingM
            bottomMargin: Theme.spacingM
            // Each cell takes its share plus the spacing after it (rounded down, so that the
            // view's own division comes out at the same column count).
            cellWidth: Math.floor((available + 12) / columns * 100) / 100
            cellHeight: cardWidth * 1.5 + Theme.spacingXS + Theme.cardCaption(cardWidth) * 1.5 + 16
            clip: true
            // Entered from the tab bar or another tab, the focus lands on the games: a controller
            // cannot type into the search, and the search's cursor would blink at rest.
            focus: true
            keyNavigationEnabled: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.DragOverBounds
            model: grid.screen.games
            // A row ahead above and below. A search or a facet rebinds every card the grid holds,
            // those it keeps out of sight too, and each of them loads its box art unseen; two
            // rows each way made a search a fifth dearer for a scroll that a row already covers.
            cacheBuffer: cellHeight
            // A search or a facet replaces most of the cards shown at once: rebinding the cards
            // the grid already holds costs a fraction of making them anew.
            reuseItems: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            readonly property real pullDistance: 72
            onDragEnded: if (grid.screen.refreshable && contentY < -topMargin - pullDistance) grid.screen.refresh()
            // Scrolling the page puts the keyboard away.
            onMovementStarted: if (search.editing) search.input.focus = false
            // A window made smaller, or with fewer columns, keeps the focused card on the page.
            function keepCurrentInView() {
                if (activeFocus && currentIndex >= 0)
                    positionViewAtIndex(currentIndex, GridView.Contain)
            }
            onHeightChanged: Qt.callLater(keepCurrentInView)
            onColumnsChanged: Qt.callLater(keepCurrentInView)
            Keys.onUpPressed: event => {
                if (currentIndex < columns) {
                    search.forceActiveFocus()
                    event.accepted = true
                } else {
                    event.accepted = false
                }
            }

            // The cards of the first rows are made at once, so a page shows its top with its
            // first frame; the rest are built over the next frames between them (a search that
            // widens a short list brings a page of new cards at once, which would otherwise hold
            // the main thread for several frames). A cell reads its game only when its card acts
            // on it.
            readonly property int immediateCards: columns * 2
            delegate: FocusScope {
                id: cell
                required property int index
                required property string gameId
                required property string title
                required property string boxArtUrl
                required property bool favorite
                width: cards.cellWidth
                height: cards.cellHeight
                Loader {
                    x: (cell.LayoutMirroring.enabled ? 12 : 0) + (cards.cellWidth - 12 - width) / 2
                    width: cards.cardWidth
                    focus: true
                    asynchronous: cell.index >= cards.immediateCards
                    // A cell the grid lets go of leaves the grid before it is destroyed: a card
                    // still being built for it stops there.
                    active: cell.parent !== null
                    sourceComponent: PhoneGameCard {
                        objectName: "gameCard-" + cell.gameId
                        width: cards.cardWidth
                        focus: true
                        gameSource: () => cards.model.gameOf(cell.index)
                        gameId: cell.gameId
                        title: cell.title
                        boxArtUrl: cell.boxArtUrl
                        favorite: cell.favorite
                        actions: grid.actions
                        viewModel: grid.viewModel
                    }
                }
            }
        }

        PhoneSpinner {
            objectName: "gridPullIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Theme.spacingS
            size: 28
            visible: grid.screen.refreshing || (cards.visible && cards.contentY < -cards.topMargin - 8)
            running: visible
        }

        Item {
            objectName: "gridLoading"
            visible: grid.screen.content === PhoneCatalogScreenModel.Loading
            width: parent.width
            height: 200
            PhoneSpinner {
                anchors.centerIn: parent
                running: parent.visible
            }
        }

        PhoneMessage {
            objectName: "gridMessage"
            visible: grid.screen.content === PhoneCatalogScreenModel.Message
            width: parent.width
            systemImage: "sports_esports"
            text: grid.screen.emptyText
        }
    }
}
