import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Artwork
import Veltrana.Screens

// One game's page, shown as a sheet: art, box art, title, makers, genres, Play and the favourite
// button, the store picker for a game of several stores, and the description — in two columns
// when they fit side by side at their natural width, in one otherwise. It never starts a stream:
// Play hands the game, chosen store first, to whoever presented the page.
FocusScope {
    id: view

    property var viewModel: null
    // The game, as a card hands it out.
    property var game
    property var navigation: null
    signal playRequested(var game)
    signal dismissRequested()

    readonly property alias detail: detail
    // A sheet as wide as a monitor gives it reads better in two columns even when the
    // description has to wrap; the first column then grows with it.
    readonly property bool roomy: page.width - 2 * Theme.spacingM >= 1000
    readonly property bool wide: roomy || detail.wideLayoutFits(page.width - 2 * Theme.spacingM, descriptionLine.advanceWidth)
    readonly property real firstColumnWidth: roomy ? Math.min(640, (page.width - 2 * Theme.spacingM) * 0.48) : 420

    objectName: "phoneGameDetailView"
    focus: true

    PhoneGameDetailModel {
        id: detail
        viewModel: view.viewModel
        game: view.game
    }

    TextMetrics {
        id: descriptionLine
        font.pixelSize: Theme.callout
        text: detail.description
    }

    Keys.onEscapePressed: view.dismissRequested()
    Component.onCompleted: playButton.forceActiveFocus()

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: toolbar
        width: parent.width
        height: Theme.touchTarget + 2 * Theme.spacingS
        PhoneButton {
            id: cancelButton
            objectName: "detailCancel"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            kind: "plain"
            icon: "close"
            text: Texts.get("cancel")
            KeyNavigation.down: playButton
            onClicked: view.dismissRequested()
        }
    }

    Flickable {
        id: page
        objectName: "detailPage"
        anchors.top: toolbar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: layout.height + 2 * Theme.spacingM
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Item {
            id: layout
            objectName: view.wide ? "detailWideLayout" : "detailNarrowLayout"
            x: Theme.spacingM
            y: Theme.spacingM
            width: page.width - 2 * Theme.spacingM
            height: view.wide ? Math.max(mainColumn.height, description.height)
                              : mainColumn.height + (description.visible ? 16 + description.height : 0)

            Column {
                id: mainColumn
                anchors.left: parent.left
                anchors.top: parent.top
                width: view.wide ? view.firstColumnWidth : parent.width
                spacing: 16

                SharedArtworkImage {
                    objectName: "detailHero"
                    // The service's hero art is 16:9: shown whole, and no taller than leaves the
                    // title and Play in view below it; narrower than the column when it must.
                    readonly property real aspect: 16 / 9
                    readonly property real tallest: Math.max(170, view.height * 0.42)
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, tallest * aspect)
                    height: width / aspect
                    urlString: detail.heroArtworkUrl
                    maxPixelSize: 1920
                    contentMode: ArtworkImageView.Fill
                    networkCachePolicy: ArtworkImageView.Shared
                    cornerRadius: 14
                }

                Row {
                    id: header
                    width: parent.width
                    spacing: 16

                    GameBoxArt {
                        objectName: "detailBoxArt"
                        width: 96
                        height: 144
                        url: detail.boxArtUrl
                    }
                    Column {
                        width: parent.width - 96 - 16
                        spacing: 6
                        Text {
                            objectName: "detailTitle"
                            width: parent.width
                            text: detail.title
                            color: Theme.primaryText
                            font.pixelSize: Theme.title2
                            font.bold: true
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            objectName: "detailMakers"
                            visible: detail.makers !== ""
                            width: parent.width
                            text: detail.makers
                            color: Theme.secondaryText
                            font.pixelSize: Theme.subheadline
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        Text {
                            objectName: "detailGenres"
                            visible: detail.genres !== ""
                            width: parent.width
                            text: detail.genres
                            color: Theme.secondaryText
                            font.pixelSize: Theme.caption
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                        }
                        // With the spacing around it: 6 more above the buttons.
                        Item { width: 1; height: 0 }
                        Row {
                            // As wide as the column, so a right-to-left layout starts it at the right.
                            width: parent.width
                            spacing: 10
                            PhoneButton {
                                id: playButton
                                objectName: "detailPlay"
                                kind: "prominent"
                                tint: Theme.success
                                icon: "play_arrow"
                                text: Texts.get("play")
                                fontSize: Theme.headline
                                bold: true
                                KeyNavigation.right: favoriteButton
                                KeyNavigation.up: cancelButton
                                KeyNavigation.down: picker.visible ? picker.first : null
                                onClicked: view.playRequested(detail.displayedGame)
                            }
                            PhoneButton {
                                id: favoriteButton
                                objectName: "detailFavorite"
                                kind: "bordered"
                                iconOnly: true
                                tint: detail.favorite ? "#ff6fae" : Theme.secondaryText
                                icon: detail.favorite ? "favorite" : "favorite_border"
                                text: detail.favorite ? Texts.get("remove_from_favorites") : Texts.get("add_to_favorites")
                                KeyNavigation.left: playButton
                                KeyNavigation.up: cancelButton
                                KeyNavigation.down: picker.visible ? picker.first : null
                                onClicked: detail.toggleFavorite()
                            }
                        }
                    }
                }

                // A segmented choice of the game's stores; the chosen one is played.
                Rectangle {
                    id: picker
                    objectName: "storePicker"
                    readonly property Item first: segments.count > 0 ? segments.itemAt(0) : null
                    visible: detail.storeLabels.length > 1
                    // The leading edge, mirrored with the layout.
                    anchors.left: parent.left
                    width: Math.min(parent.width, segmentRow.implicitWidth + 4)
                    height: Theme.touchTarget
                    radius: Theme.radiusS + 2
                    color: Theme.surface
                    Accessible.role: Accessible.PageTabList
                    Accessible.name: Texts.get("store")

                    Row {
                        id: segmentRow
                        anchors.centerIn: parent
                        spacing: 2
                        Repeater {
                            id: segments
                            model: detail.storeLabels
                            delegate: Rectangle {
                                id: segment
                                required property string modelData
                                required property int index
                                readonly property bool selected: index === detail.selectedStore
                                objectName: "storeSegment-" + index
                                width: Math.max(88, label.implicitWidth + 2 * Theme.spacingM)
                                height: Theme.touchTarget - 4
                                radius: Theme.radiusS
                                color: selected ? Theme.surfaceRaised : "transparent"
                                activeFocusOnTab: true
                                Accessible.role: Accessible.PageTab
                                Accessible.name: modelData
                                Accessible.checked: selected
                                KeyNavigation.up: playButton
                                KeyNavigation.right: index + 1 < segments.count ? segments.itemAt(index + 1) : null
                                KeyNavigation.left: index > 0 ? segments.itemAt(index - 1) : null
                                Keys.onReturnPressed: detail.selectStore(index)
                                Keys.onEnterPressed: detail.selectStore(index)
                                Keys.onSpacePressed: detail.selectStore(index)
                                TapHandler { onTapped: detail.selectStore(segment.index) }
                                Text {
                                    id: label
                                    anchors.centerIn: parent
                                    text: segment.modelData
                                    color: segment.selected ? Theme.primaryText : Theme.secondaryText
                                    font.pixelSize: Theme.subheadline
                                    font.bold: segment.selected
                                }
                                FocusRing {}
                            }
                        }
                    }
                }
            }

            Text {
                id: description
                objectName: "detailDescription"
                visible: text !== ""
                anchors.top: view.wide ? parent.top : mainColumn.bottom
                anchors.topMargin: view.wide ? 0 : 16
                anchors.left: view.wide ? mainColumn.right : parent.left
                anchors.leftMargin: view.wide ? 24 : 0
                anchors.right: parent.right
                text: detail.description
                color: Theme.secondaryText
                font.pixelSize: Theme.callout
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
            }
        }
    }
}
