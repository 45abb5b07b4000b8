import QtQuick
import QtQuick.Controls
import Veltrana.Theme
import Veltrana.Artwork
import Veltrana.Screens

// The home tab: the game to continue, the games running in the cloud (each with its end
// button), recent, favourite, free-to-play and featured-genre rows. Up and Down move between
// the hero and the rows, Left and Right along a row.
FocusScope {
    id: home

    // Handed over by the main tab view.
    property var viewModel: null
    property var account: null
    property var sessionCoordinator: null
    property var actions: null
    property var metrics: null
    property var navigation: null
    // The hero's resume of the session the user left (a ResumableSession).
    signal resumeRequested(var session)

    readonly property real cardWidth: metrics && metrics.cardWidth > 0 ? metrics.cardWidth : 108
    readonly property real heroHeight: metrics && metrics.heroHeight > 0 ? metrics.heroHeight : 220
    // Under a phone's small cards the end button stays compact; under a desktop's it is a full target.
    readonly property real endButtonHeight: cardWidth >= 150 ? Theme.touchTarget : 32
    readonly property alias model: homeModel
    readonly property alias endDialog: endDialog

    objectName: "phoneHomeView"
    focus: true

    PhoneHomeModel {
        id: homeModel
        viewModel: home.viewModel
        account: home.account
        sessionCoordinator: home.sessionCoordinator
    }

    function activateHero() {
        if (homeModel.heroKind === PhoneHomeModel.Resume)
            home.resumeRequested(homeModel.heroSession)
        else if (home.actions)
            home.actions.play(homeModel.heroGame)
    }

    // Up and Down step through the sections that can take focus, in page order.
    function sections() {
        return [heroArt, heroButton, runningRow, recentRow, favoritesRow, freeRow, genreRow, failure.retryButton]
            .filter(item => item.visible && (item.activeFocusOnTab || item === heroArt))
    }
    function sectionOf(item) {
        const list = sections()
        for (let at = item; at; at = at.parent) {
            const found = list.indexOf(at)
            if (found >= 0)
                return found
        }
        return -1
    }
    function moveSection(step) {
        const list = sections()
        if (list.length === 0)
            return false
        const from = sectionOf(Window.activeFocusItem)
        let to = from < 0 ? 0 : from + step
        // The hero's artwork and button sit side by side: Down from either leaves the hero.
        if (step > 0 && list[from] === heroArt && list[to] === heroButton)
            ++to
        if (step < 0 && list[from] === heroButton && list[to] === heroArt)
            --to
        if (to < 0 || to >= list.length)
            return false
        list[to].forceActiveFocus(Qt.TabFocusReason)
        return true
    }
    function focusFirst() {
        const list = sections()
        if (list.length > 0)
            list[0].forceActiveFocus(Qt.OtherFocusReason)
    }

    Keys.onDownPressed: event => { event.accepted = moveSection(1) }
    Keys.onUpPressed: event => { event.accepted = moveSection(-1) }
    // F5 and the refresh button do what pulling the page does.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F5 || event.matches(StandardKey.Refresh)) {
            homeModel.refresh()
            event.accepted = true
        }
    }

    Component.onCompleted: Qt.callLater(focusFirst)
    // A game just left running (Leave Game, or its window closed) comes back as the hero's
    // resume: the focus goes there, the player's likeliest next step, if this page is the one
    // shown. Later, once the hero shows the new session; the window need not be the active one
    // yet (the game's own window was).
    Connections {
        target: home.viewModel
        ignoreUnknownSignals: true
        function onResumableSessionChanged() { Qt.callLater(home.focusResume) }
    }
    function focusResume() {
        if (!home.visible || endDialog.visible || homeModel.heroKind !== PhoneHomeModel.Resume || !heroButton.visible)
            return
        heroButton.forceActiveFocus(Qt.OtherFocusReason)
        home.userPlacedPage = false
        page.reveal(heroArt)
    }
    // The focus that came while nothing could take it (the rows still loading) sits on the page
    // itself, where no ring shows: it moves to the first section once there is one.
    readonly property int focusableSections: sections().length
    onFocusableSectionsChanged: {
        if (focusableSections > 0 && activeFocus && Window.activeFocusItem === home)
            focusFirst()
    }
    // Hidden (another tab shown), the page's column lays out nothing and the page scrolls back to
    // the top; shown again, the focused row is brought back into view once the column has its
    // rows again.
    property bool revealWhenLaidOut: false
    onVisibleChanged: home.revealWhenLaidOut = visible
    function revealFocusOnceLaidOut() {
        if (!home.revealWhenLaidOut || content.implicitHeight <= 0)
            return
        home.revealWhenLaidOut = false
        if (activeFocus && !endDialog.visible)
            page.reveal(Window.activeFocusItem)
    }

    // A row coming in above the focused card (the game just left, to resume and running) or a
    // page made shorter (the window out of full screen) would leave the ring beyond the page's
    // edge. A page the user placed with a drag, a flick or the mouse's wheel stays where it was
    // put until the focus moves again.
    property bool userPlacedPage: false
    function keepFocusInView() {
        if (activeFocus && !endDialog.visible && !userPlacedPage)
            page.reveal(Window.activeFocusItem)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: header
        width: parent.width
        height: Theme.touchTarget + 2 * Theme.spacingS
        z: 2
        // Pointer handlers would still see taps under the modal dialog.
        enabled: !endDialog.visible
        Text {
            objectName: "homeTitle"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            text: Texts.get("home")
            color: Theme.primaryText
            font.pixelSize: Theme.title
            font.bold: true
        }
        PhoneButton {
            id: refreshButton
            objectName: "homeRefresh"
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            icon: "refresh"
            iconOnly: true
            text: Texts.get("refresh")
            kind: "plain"
            busy: homeModel.refreshing
            onClicked: homeModel.refresh()
        }
    }

    Flickable {
        id: page
        objectName: "homePage"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * Theme.spacingM
        clip: true
        enabled: !endDialog.visible
        boundsBehavior: Flickable.DragOverBounds
        onMovementStarted: {
            home.userPlacedPage = true
            home.revealWhenLaidOut = false
        }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // Pulled down past this far and let go: the page refreshes.
        readonly property real pullDistance: 72
        onDragEnded: if (contentY < -pullDistance) homeModel.refresh()
        onHeightChanged: Qt.callLater(home.keepFocusInView)

        PhoneSpinner {
            objectName: "homePullIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: -height - Theme.spacingS
            size: 28
            visible: page.contentY < -8 || homeModel.refreshing
            running: visible
        }

        // Keeps the focused section in view as focus moves with keys or the controller.
        function reveal(item) {
            let inside = false
            for (let at = item; at && !inside; at = at.parent)
                inside = at === content
            if (!inside)
                return
            const top = item.mapToItem(page.contentItem, 0, 0).y
            const bottom = top + item.height
            if (top < contentY)
                contentY = Math.max(0, top - Theme.spacingM)
            else if (bottom > contentY + height)
                contentY = Math.min(Math.max(0, contentHeight - height), bottom - height + Theme.spacingM)
        }

        Column {
            id: content
            y: Theme.spacingM
            width: page.width
            spacing: Theme.spacingL

            PhoneMessage {
                id: failure
                objectName: "homeFailure"
                width: parent.width
                visible: homeModel.content === PhoneHomeModel.Failure
                systemImage: "wifi_off"
                text: homeModel.failureMessage
                retry: function () { homeModel.retry() }
            }

            Item {
                objectName: "homeLoading"
                width: parent.width
                height: 240
                visible: homeModel.content === PhoneHomeModel.Loading
                PhoneSpinner {
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }

            Item {
                id: hero
                objectName: "homeHero"
                visible: homeModel.content === PhoneHomeModel.Sections && homeModel.hasHero
                x: Theme.spacingM
                width: parent.width - 2 * Theme.spacingM
                height: visible ? home.heroHeight : 0

                Item {
                    id: heroArt
                    objectName: "heroArtwork"
                    anchors.fill: parent
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: homeModel.heroTitle
                    KeyNavigation.right: heroButton
                    Keys.onReturnPressed: home.actions && home.actions.showDetail(homeModel.heroGame)
                    Keys.onEnterPressed: home.actions && home.actions.showDetail(homeModel.heroGame)

                    SharedArtworkImage {
                        objectName: "heroImage"
                        anchors.fill: parent
                        urlString: homeModel.heroArtworkUrl
                        maxPixelSize: 1920
                        contentMode: ArtworkImageView.Fill
                        networkCachePolicy: ArtworkImageView.Shared
                        cornerRadius: 18
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 18
                        gradient: Gradient {
                            GradientStop { position: 0.5; color: "transparent" }
                            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.85) }
                        }
                    }
                    TapHandler {
                        onTapped: home.actions && home.actions.showDetail(homeModel.heroGame)
                    }
                    FocusRing { radius: 18 + Theme.focusRingWidth + 1 }
                }

                Column {
                    anchors.left: parent.left
                    anchors.right: heroButton.left
                    anchors.bottom: parent.bottom
                    anchors.margins: Theme.spacingM
                    spacing: 2
                    Text {
                        objectName: "heroSubtitle"
                        width: parent.width
                        text: homeModel.heroSubtitle
                        color: Theme.success
                        font.pixelSize: Theme.cardCaption(home.cardWidth)
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignLeft
                    }
                    Text {
                        objectName: "heroTitle"
                        width: parent.width
                        text: homeModel.heroTitle
                        color: "white"
                        font.pixelSize: Theme.title2
                        font.bold: true
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                    }
                }
                PhoneButton {
                    id: heroButton
                    objectName: "heroButton"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.margins: Theme.spacingM
                    kind: "prominent"
                    tint: Theme.success
                    icon: "play_arrow"
                    text: homeModel.heroButtonTitle
                    fontSize: Theme.headline
                    bold: true
                    KeyNavigation.left: heroArt
                    onClicked: home.activateHero()
                }
            }

            PhoneGameRow {
                id: runningRow
                objectName: "runningRow"
                visible: homeModel.content === PhoneHomeModel.Sections && count > 0
                title: Texts.get("running_now")
                games: homeModel.runningGames
                actions: home.actions
                viewModel: home.viewModel
                cardWidth: home.cardWidth
                below: endButtonComponent
                belowHeight: home.endButtonHeight
            }
            PhoneGameRow {
                id: recentRow
                objectName: "recentRow"
                visible: homeModel.content === PhoneHomeModel.Sections && count > 0
                title: Texts.get("recently_played")
                games: homeModel.recentGames
                actions: home.actions
                viewModel: home.viewModel
                cardWidth: home.cardWidth
            }
            PhoneGameRow {
                id: favoritesRow
                objectName: "favoritesRow"
                visible: homeModel.content === PhoneHomeModel.Sections
                title: Texts.get("favorites")
                games: homeModel.favoriteGames
                emptyText: Texts.get("favorites_hint")
                actions: home.actions
                viewModel: home.viewModel
                cardWidth: home.cardWidth
            }
            PhoneGameRow {
                id: freeRow
                objectName: "freeToPlayRow"
                visible: homeModel.content === PhoneHomeModel.Sections && count > 0
                title: Texts.get("free_to_play")
                games: homeModel.freeToPlayGames
                actions: home.actions
                viewModel: home.viewModel
                cardWidth: home.cardWidth
            }
            PhoneGameRow {
                id: genreRow
                objectName: "genreRow"
                visible: homeModel.content === PhoneHomeModel.Sections && count > 0
                title: homeModel.genreTitle
                games: homeModel.genreGames
                actions: home.actions
                viewModel: home.viewModel
                cardWidth: home.cardWidth
            }
        }
    }

    Connections {
        target: content
        function onImplicitHeightChanged() {
            home.revealFocusOnceLaidOut()
            Qt.callLater(home.keepFocusInView)
        }
    }

    Connections {
        target: home.Window.window
        function onActiveFocusItemChanged() {
            const item = home.Window.activeFocusItem
            home.userPlacedPage = false
            if (item && !endDialog.visible)
                page.reveal(item)
        }
    }

    Connections {
        target: homeModel
        function onEndStateChanged() {
            if (homeModel.sessionToEnd !== "" && !endDialog.visible)
                endDialog.open()
            else if (homeModel.sessionToEnd === "" && endDialog.visible)
                endDialog.close()
        }
    }

    Component {
        id: endButtonComponent
        PhoneButton {
            readonly property var card: parent ? parent.card : null
            readonly property string sessionId: card ? card.sessionId : ""
            objectName: "endSession-" + sessionId
            visible: sessionId !== ""
            activeFocusOnTab: visible
            height: home.endButtonHeight
            width: parent ? parent.width : implicitWidth
            kind: "destructive"
            fontSize: Theme.cardCaption(home.cardWidth)
            bold: true
            text: card ? card.endLabel : ""
            busy: card ? card.ending : false
            enabled: card ? card.canEnd : false
            onClicked: {
                endDialog.returnFocus = this
                homeModel.requestEnd(sessionId)
            }
        }
    }

    Popup {
        id: endDialog
        objectName: "endSessionDialog"
        property Item returnFocus: null
        parent: home
        anchors.centerIn: parent
        width: Math.min(home.width - 2 * Theme.spacingL, 420)
        modal: true
        focus: true
        padding: Theme.spacingL
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onOpened: cancelEnd.forceActiveFocus()
        // However it closes, the request is over, and focus goes back where it was.
        onClosed: {
            homeModel.dismissEnd()
            if (returnFocus)
                returnFocus.forceActiveFocus()
        }
        Overlay.modal: Rectangle { color: Theme.scrim }
        background: Rectangle {
            color: Theme.surfaceRaised
            radius: Theme.radiusL
        }
        contentItem: Column {
            spacing: Theme.spacingM
            Text {
                objectName: "endDialogTitle"
                width: parent.width
                text: Texts.get("end_session_title")
                color: Theme.primaryText
                font.pixelSize: Theme.headline
                font.bold: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                width: parent.width
                text: Texts.get("end_session_from_home_message")
                color: Theme.secondaryText
                font.pixelSize: Theme.subheadline
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            PhoneButton {
                id: confirmEnd
                objectName: "endDialogConfirm"
                width: parent.width
                kind: "destructive"
                text: Texts.get("end_session")
                KeyNavigation.down: cancelEnd
                onClicked: homeModel.confirmEnd()
            }
            PhoneButton {
                id: cancelEnd
                objectName: "endDialogCancel"
                width: parent.width
                kind: "plain"
                text: Texts.get("cancel")
                KeyNavigation.up: confirmEnd
                onClicked: endDialog.close()
            }
        }
    }
}
