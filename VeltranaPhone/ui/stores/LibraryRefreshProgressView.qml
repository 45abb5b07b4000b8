import QtQuick
import Veltrana.Theme
import Veltrana.Settings
import Veltrana.Navigation

// The full-screen sheet of a library refresh run: an overall card, one card per store, one for
// the import, and the summary and warning of a finished run. Built for the controller: the header
// buttons and every card take focus. Closing a finished run clears it; closing a running one
// leaves it running.
FocusScope {
    id: sheet
    required property var model
    // The interface's navigation coordinator; the sheet is a modal context on it while shown.
    property UIControllerNavigationCoordinator navigation: null
    // Which header button has the focus: "retry", "dismiss", or "" while a card has it. Kept
    // when a button hides, so the sheet knows where the focus was.
    property string focusedHeaderControl: ""
    signal closed()

    objectName: "libraryRefreshProgressView"
    focus: true
    Component.onCompleted: Qt.callLater(focusHeader)
    Keys.onEscapePressed: sheet.model.dismiss()

    function holds(item) {
        for (let up = item; up; up = up.parent) {
            if (up === sheet)
                return true
        }
        return false
    }

    function focusHeader() {
        (sheet.model.defaultHeaderFocus === "retry" && retry.visible ? retry : done).forceActiveFocus()
    }

    ControllerNavigationBlocker {
        coordinator: sheet.navigation
        modeName: "modal"
        active: sheet.visible
    }

    Connections {
        target: sheet.model
        function onCloseRequested() { sheet.closed() }
    }
    // The retry button goes with the last failed row: focus that was on it moves on to the
    // dismiss button; focus on a card stays where it is.
    Connections {
        target: retry
        function onVisibleChanged() {
            if (!retry.visible && sheet.focusedHeaderControl === "retry")
                done.forceActiveFocus()
        }
    }
    // Every card of the sheet gives up the header's claim when it takes the focus.
    Connections {
        target: sheet.Window.window
        function onActiveFocusItemChanged() {
            const focused = sheet.Window.activeFocusItem
            if (focused === retry)
                sheet.focusedHeaderControl = "retry"
            else if (focused === done)
                sheet.focusedHeaderControl = "dismiss"
            else if (focused !== sheet && sheet.holds(focused))
                sheet.focusedHeaderControl = ""
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: Qt.rgba(0.055, 0.055, 0.055, 1) }
            GradientStop { position: 1; color: Qt.rgba(0.11, 0.11, 0.11, 1) }
        }
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        id: header
        width: parent.width
        height: headerRow.implicitHeight + 2 * 18
        color: Qt.rgba(0, 0, 0, 0.24)
        z: 1
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator; opacity: 0.6 }
        Row {
            id: headerRow
            x: Math.min(70, sheet.width / 16)
            width: parent.width - 2 * x
            anchors.verticalCenter: parent.verticalCenter
            spacing: 20
            Icon { name: "sync"; size: 30; color: Theme.success; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "libraryRefreshHeader"
                width: headerRow.width - 30 - buttons.width - 2 * headerRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.get("library_refresh_progress")
                color: Theme.primaryText
                font.pixelSize: Theme.title2
                font.bold: true
                maximumLineCount: 2
                wrapMode: Text.Wrap
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Theme.title2 * 0.75
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Row {
                id: buttons
                spacing: Theme.spacingS
                anchors.verticalCenter: parent.verticalCenter
                SettingsButton {
                    id: retry
                    objectName: "libraryRefreshRetryFailedButton"
                    visible: sheet.model.hasRetryableFailures && !sheet.model.isRunning
                    text: Texts.get("retry_failed")
                    KeyNavigation.right: done
                    KeyNavigation.down: overall
                    onClicked: sheet.model.retryFailed()
                }
                SettingsButton {
                    id: done
                    objectName: sheet.model.isRunning ? "libraryRefreshCloseButton" : "libraryRefreshDoneButton"
                    text: Texts.get(sheet.model.isRunning ? "close" : "done")
                    KeyNavigation.left: retry.visible ? retry : null
                    KeyNavigation.down: overall
                    onClicked: sheet.model.dismiss()
                }
            }
        }
    }

    Flickable {
        id: flick
        objectName: "libraryRefreshProgressSheet"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: cards.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: cards
            x: Math.min(70, sheet.width / 16)
            y: 24
            width: flick.width - 2 * x
            spacing: 16

            RefreshCard {
                id: overall
                accessibilityIdentifier: "libraryRefreshOverallProgress"
                Accessible.role: Accessible.ProgressBar
                Accessible.name: Texts.get("library_refresh_progress")
                Accessible.description: sheet.model.statusText + ", " + sheet.model.stepsText
                readonly property color tone: sheet.model.statusTone === "success" ? Theme.success
                                            : sheet.model.statusTone === "warning" ? Theme.warning
                                            : sheet.model.statusTone === "danger" ? Theme.danger : Theme.accent
                Row {
                    width: parent.width
                    spacing: 20
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 34
                        color: overall.tone
                        name: sheet.model.statusTone === "success" ? "check_circle"
                            : sheet.model.statusTone === "warning" ? "warning"
                            : sheet.model.statusTone === "danger" ? "dangerous" : "sync"
                    }
                    Column {
                        width: parent.width - 34 - 20
                        spacing: 12
                        Text {
                            objectName: "libraryRefreshOverallProgress.status"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: sheet.model.statusText
                            color: overall.tone
                            font.pixelSize: Theme.headline
                            font.bold: true
                        }
                        Rectangle {
                            width: parent.width
                            height: 6
                            radius: 3
                            color: Theme.separator
                            Rectangle {
                                height: parent.height
                                radius: 3
                                color: overall.tone
                                width: parent.width * sheet.model.completedStepCount / Math.max(1, sheet.model.totalStepCount)
                                Behavior on width { enabled: !MotionPreference.reduceMotion; NumberAnimation { duration: Theme.normal } }
                            }
                        }
                    }
                }
            }

            RefreshCard {
                visible: sheet.model.providersNotice.length > 0
                accessibilityIdentifier: sheet.model.providersNoticeIdentifier
                Accessible.name: sheet.model.providersNotice
                MessageLine {
                    icon: sheet.model.providersNoticeIdentifier === "libraryRefreshNoConnectedProviders"
                          && sheet.model.warning.length > 0 ? "warning" : "group_off"
                    text: sheet.model.providersNotice
                    tone: Theme.secondaryText
                }
            }

            Repeater {
                model: sheet.model.providers
                delegate: RefreshCard {
                    id: providerCard
                    required property string code
                    required property string title
                    required property string subtitle
                    required property string phase
                    required property string phaseText
                    required property string message
                    required property string accessibilityLabel
                    required property string accessibilityValue
                    accessibilityIdentifier: "libraryRefreshProvider." + code
                    Accessible.name: accessibilityLabel
                    Accessible.description: accessibilityValue
                    PhaseRow {
                        title: providerCard.title
                        subtitle: providerCard.subtitle
                        phase: providerCard.phase
                        phaseText: providerCard.phaseText
                        message: providerCard.message
                    }
                }
            }

            RefreshCard {
                accessibilityIdentifier: "libraryRefreshFinalImport"
                Accessible.name: Texts.get("gfn_to_veltrana")
                Accessible.description: sheet.model.finalAccessibilityValue
                PhaseRow {
                    title: Texts.get("gfn_to_veltrana")
                    phase: sheet.model.finalPhase
                    phaseText: sheet.model.finalPhaseText
                    message: sheet.model.finalMessage
                }
            }

            RefreshCard {
                visible: sheet.model.hasSummary
                accessibilityIdentifier: "libraryRefreshSummary"
                Accessible.name: sheet.model.summaryProvidersText
                Accessible.description: sheet.model.summaryChangesText + ", " + sheet.model.summaryGameCountText
                Column {
                    width: parent.width
                    spacing: 12
                    MessageLine {
                        icon: sheet.model.summaryHasFailures ? "warning" : "check_circle"
                        text: sheet.model.summaryProvidersText
                        tone: Theme.primaryText
                        bold: true
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        text: sheet.model.summaryChangesText
                        color: Theme.secondaryText
                        font.pixelSize: Theme.body
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignLeft
                        text: sheet.model.summaryGameCountText
                        color: Theme.secondaryText
                        font.pixelSize: Theme.body
                    }
                }
            }

            RefreshCard {
                visible: sheet.model.warning.length > 0
                accessibilityIdentifier: "libraryRefreshWarning"
                Accessible.name: sheet.model.warning
                MessageLine { icon: "warning"; text: sheet.model.warning; tone: Theme.warning }
            }
        }
    }

    component MessageLine: Row {
        id: line
        property string icon
        property string text
        property color tone
        property bool bold: false
        width: parent ? parent.width : 0
        spacing: Theme.spacingS
        Icon { name: line.icon; color: line.tone; anchors.verticalCenter: parent.verticalCenter }
        Text {
            width: line.width - 24 - line.spacing
            anchors.verticalCenter: parent.verticalCenter
            horizontalAlignment: Text.AlignLeft
            text: line.text
            color: line.tone
            font.pixelSize: line.bold ? Theme.headline : Theme.body
            font.bold: line.bold
            wrapMode: Text.Wrap
        }
    }

    // The text block beside the phase; stacked under it when the width is short. Every line starts
    // at the leading edge: on the right, right to left, whatever the script of a store's name.
    component PhaseRow: Item {
        id: phaseRow
        readonly property bool mirrored: LayoutMirroring.enabled
        property string title
        property string subtitle
        property string phase
        property string phaseText
        property string message
        readonly property bool sideBySide: width - textBlock.implicitWidth - cluster.implicitWidth >= 28
        width: parent ? parent.width : 0
        height: sideBySide ? Math.max(textBlock.height, cluster.height) : textBlock.height + 14 + cluster.height
        Column {
            id: textBlock
            x: phaseRow.mirrored ? phaseRow.width - width : 0
            width: phaseRow.sideBySide ? phaseRow.width - cluster.implicitWidth - 28 : phaseRow.width
            spacing: 6
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: phaseRow.title
                color: Theme.primaryText
                font.pixelSize: Theme.headline
                font.bold: true
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                visible: phaseRow.subtitle.length > 0
                text: phaseRow.subtitle
                color: Theme.secondaryText
                font.pixelSize: Theme.callout
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                visible: phaseRow.phase === "failed" && phaseRow.message.length > 0
                text: phaseRow.message
                color: Theme.secondaryText
                font.pixelSize: Theme.caption
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
        PhaseIndicator {
            id: cluster
            // Trailing when beside the text, leading when under it.
            x: phaseRow.sideBySide !== phaseRow.mirrored ? phaseRow.width - width : 0
            y: phaseRow.sideBySide ? (phaseRow.height - height) / 2 : textBlock.height + 14
            phase: phaseRow.phase
            text: phaseRow.phaseText
        }
    }
}
