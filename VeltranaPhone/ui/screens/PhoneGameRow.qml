import QtQuick
import Veltrana.Theme

// A titled row of cards that scrolls sideways. Without games it shows its empty text, or, with
// none given, nothing at all (not even the title).
FocusScope {
    id: row

    property string title
    property var games: null // a GameCardsModel
    property var emptyText: undefined // a text, or undefined for none
    property var actions: null
    property var viewModel: null
    property real cardWidth: 108
    // Extra content below each card (the running row's end button), given the card's roles.
    property Component below: null
    property real belowHeight: 0
    readonly property int count: games ? games.count : 0
    readonly property bool hasEmptyText: emptyText !== undefined && emptyText !== null
    readonly property alias list: list

    visible: count > 0 || hasEmptyText
    implicitHeight: visible ? column.implicitHeight : 0
    width: parent ? parent.width : implicitWidth
    activeFocusOnTab: count > 0

    Column {
        id: column
        width: parent.width
        spacing: Theme.spacingS

        Text {
            objectName: "rowTitle"
            x: Theme.spacingM
            width: parent.width - 2 * Theme.spacingM
            text: row.title
            color: Theme.primaryText
            font.pixelSize: Theme.title3
            font.bold: true
            horizontalAlignment: Text.AlignLeft
        }
        Text {
            objectName: "rowEmptyText"
            visible: row.count === 0
            x: Theme.spacingM
            width: parent.width - 2 * Theme.spacingM
            text: row.hasEmptyText ? row.emptyText : ""
            color: Theme.secondaryText
            font.pixelSize: Theme.callout
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
        }
        ListView {
            id: list
            objectName: "rowList"
            visible: row.count > 0
            width: parent.width
            // Box art, the gap and one caption line, then what goes below each card.
            height: visible ? row.cardWidth * 1.5 + Theme.spacingXS + Theme.cardCaption(row.cardWidth) * 1.5
                              + (row.below ? 6 + row.belowHeight : 0) + 2 * Theme.focusRingWidth + 2 : 0
            topMargin: Theme.focusRingWidth + 1
            orientation: ListView.Horizontal
            spacing: 12
            leftMargin: Theme.spacingM
            rightMargin: Theme.spacingM
            clip: true
            focus: true
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: true
            highlightMoveDuration: Theme.fast
            preferredHighlightBegin: Theme.spacingM
            preferredHighlightEnd: width - Theme.spacingM
            highlightRangeMode: ListView.ApplyRange
            boundsBehavior: Flickable.StopAtBounds
            model: row.games
            // Cards stay built a little beyond the edges, so scrolling does not pop.
            cacheBuffer: row.cardWidth * 2

            delegate: FocusScope {
                id: slot
                required property var game
                required property string gameId
                required property string title
                required property string boxArtUrl
                required property bool favorite
                required property int index
                required property var model
                width: row.cardWidth
                height: slotColumn.implicitHeight

                Column {
                    id: slotColumn
                    width: parent.width
                    spacing: 6

                    PhoneGameCard {
                        id: card
                        objectName: "gameCard-" + slot.gameId
                        width: row.cardWidth
                        focus: true
                        game: slot.game
                        gameId: slot.gameId
                        title: slot.title
                        boxArtUrl: slot.boxArtUrl
                        favorite: slot.favorite
                        actions: row.actions
                        viewModel: row.viewModel
                        KeyNavigation.down: belowLoader.item && belowLoader.item.activeFocusOnTab ? belowLoader.item : null
                    }
                    Loader {
                        id: belowLoader
                        active: row.below !== null
                        width: row.cardWidth
                        sourceComponent: row.below
                        property var card: slot.model
                        onLoaded: item.KeyNavigation.up = card
                    }
                }
            }
        }
    }
}
