import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Theme
import Veltrana.Navigation
import Veltrana.SignIn

// The network test sheet: measures as soon as it shows, offers only Close, and stops the
// measurement when it goes.
Rectangle {
    id: sheet

    required property CloudNetworkTestModel test
    property UIControllerNavigationCoordinator navigation: null
    // Reduce Motion: the focused button changes colour but neither grows nor animates.
    property bool reduceMotion: MotionPreference.reduceMotion

    signal dismissed()

    color: Theme.background
    objectName: "cloudNetworkTestView"
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        test.start()
        // Once the sheet is in its window: the only action gets the focus.
        Qt.callLater(closeButton.forceActiveFocus)
    }
    Component.onDestruction: test.stop()

    ControllerNavigationBlocker {
        coordinator: sheet.navigation
        modeName: "modal"
        active: sheet.visible
    }

    function dismiss() {
        test.stop()
        dismissed()
    }

    function toneColor(tone) {
        switch (tone) {
        case "good": return Theme.success
        case "fair": return "#ffd60a"
        case "poor": return Theme.warning
        case "bad": return Theme.danger
        case "plain": return Theme.primaryText
        default: return Theme.secondaryText
        }
    }

    component FigureRow: Rectangle {
        property alias label: labelText.text
        property alias value: valueText.text
        property string tone: "plain"
        Layout.fillWidth: true
        implicitHeight: Theme.touchTarget
        color: Theme.surface
        Text {
            id: labelText
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.primaryText
            font.pixelSize: Theme.body
        }
        Text {
            id: valueText
            objectName: parent.objectName + ".value"
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingM
            anchors.verticalCenter: parent.verticalCenter
            color: sheet.toneColor(parent.tone)
            font.pixelSize: Theme.body
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 64
            Layout.rightMargin: 64
            Layout.topMargin: 36
            Layout.bottomMargin: 20
            text: Texts.get("test_network")
            color: Theme.primaryText
            font.pixelSize: Theme.title2
            font.bold: true
            horizontalAlignment: Text.AlignLeft
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            spacing: 1

            FigureRow {
                objectName: "routedTo"
                visible: sheet.test.hasRoutedTo
                label: Texts.get("routed_to")
                value: sheet.test.routedTo
            }
            FigureRow {
                objectName: "rtt"
                label: Texts.get("rtt")
                value: sheet.test.pingText
                tone: sheet.test.pingTone
            }
            FigureRow {
                objectName: "jitter"
                label: Texts.get("jitter")
                value: sheet.test.jitterText
                tone: sheet.test.jitterTone
            }
            FigureRow {
                objectName: "loss"
                label: Texts.get("loss")
                value: sheet.test.lossText
                tone: sheet.test.lossTone
            }
            Row {
                objectName: "testRunning"
                visible: sheet.test.running
                Layout.topMargin: Theme.spacingS
                spacing: Theme.spacingS
                Icon { name: "wifi"; size: Theme.footnote + 4; color: Theme.secondaryText }
                Text { text: Texts.get("test_running"); color: Theme.secondaryText; font.pixelSize: Theme.footnote }
            }
        }

        Item { Layout.preferredHeight: Theme.spacingL }

        // The row-style Close button in the theme's colours: focused, it rises to the raised
        // surface and shows the focus ring; a white slab would be the only light control here.
        AbstractButton {
            id: closeButton
            objectName: "close"
            focus: true
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingM
            Layout.rightMargin: Theme.spacingM
            activeFocusOnTab: true
            focusPolicy: Qt.StrongFocus
            text: Texts.get("close")
            Accessible.name: text
            topPadding: 14
            bottomPadding: 14
            leftPadding: 24
            rightPadding: 24
            scale: activeFocus && !sheet.reduceMotion ? 1.03 : 1
            Behavior on scale {
                enabled: !sheet.reduceMotion
                NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic }
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: sheet.dismiss()
            contentItem: Text {
                text: closeButton.text
                color: Theme.primaryText
                font.pixelSize: Theme.body
                horizontalAlignment: Text.AlignLeft
            }
            background: Rectangle {
                radius: 14
                color: closeButton.activeFocus ? Theme.surfaceRaised : Theme.surface
                Behavior on color {
                    enabled: !sheet.reduceMotion
                    ColorAnimation { duration: Theme.fast; easing.type: Easing.OutCubic }
                }
            }
            FocusRing {}
        }
        Item { Layout.fillHeight: true }
    }
    Keys.onEscapePressed: dismiss()
}
