import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Theme
import Veltrana.SignIn

// The GFN sign-in screen: the login providers, then the device code with its QR code, the token
// exchange, or the failure with a retry. The root replaces it once a session exists.
Rectangle {
    id: root

    required property PhoneLoginModel login

    readonly property string phase: login.phaseName
    readonly property bool wide: width >= codePanelWidth + Theme.spacingXL + qrCardSide + 2 * Theme.spacingM
    readonly property int codePanelWidth: 340
    readonly property int qrCardSide: 190

    color: "black"
    objectName: "phoneLoginView"
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true

    Component.onCompleted: {
        login.loadProviders()
        focusPhase()
    }
    Component.onDestruction: login.stop()
    // Back (Escape, a controller's B) leaves the code or the failure for the providers.
    Keys.onEscapePressed: function (event) {
        if (root.phase === "showingPIN" || root.phase === "failed")
            root.login.cancel()
        else
            event.accepted = false
    }
    onPhaseChanged: focusPhase()

    // Where focus lands when a phase shows: its first action, as a controller user expects.
    function focusPhase() {
        Qt.callLater(function () {
            switch (root.phase) {
            case "idle":
                if (providerRepeater.count > 0)
                    providerRepeater.itemAt(0).forceActiveFocus()
                else if (retryDiscovery.visible)
                    retryDiscovery.forceActiveFocus()
                break
            case "showingPIN":
                (openButton.enabled ? openButton : pinCancel).forceActiveFocus()
                break
            case "failed":
                tryAgain.forceActiveFocus()
                break
            }
        })
    }

    Connections {
        target: root.login
        function onProvidersChanged() { root.focusPhase() }
    }

    // ---- Choosing a provider ----
    Flickable {
        id: providerChoice
        objectName: "providerChoice"
        visible: root.phase === "idle"
        anchors.fill: parent
        anchors.margins: Theme.spacingM
        contentHeight: Math.max(height, providerColumn.implicitHeight + 2 * Theme.spacingL)
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        ColumnLayout {
            id: providerColumn
            width: Math.min(380, providerChoice.width)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(Theme.spacingL, (providerChoice.height - implicitHeight) / 2)
            spacing: 20

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: Theme.spacingXS
                Text {
                    objectName: "appName"
                    Layout.alignment: Qt.AlignHCenter
                    text: Texts.get("app_name")
                    color: Theme.primaryText
                    font.pixelSize: Theme.largeTitle
                    font.bold: true
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: Texts.get("sign_in_to_rirodav_now")
                    color: Theme.secondaryText
                    font.pixelSize: Theme.body
                }
            }

            WaitIndicator {
                objectName: "providersLoading"
                Layout.alignment: Qt.AlignHCenter
                visible: !root.login.providersLoaded || root.login.discovering
                running: visible
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                visible: root.login.providersLoaded
                Repeater {
                    id: providerRepeater
                    model: root.login.providers
                    delegate: SignInButton {
                        required property int index
                        required property string idpId
                        required property string displayName
                        required property bool isNVIDIA
                        objectName: "provider." + idpId
                        Layout.fillWidth: true
                        Layout.minimumHeight: Math.max(36, Theme.touchTarget)
                        text: displayName
                        tint: isNVIDIA ? Theme.accent : "#8e8e93"
                        KeyNavigation.down: index + 1 < providerRepeater.count ? providerRepeater.itemAt(index + 1)
                                                                               : (retryDiscovery.visible ? retryDiscovery : null)
                        KeyNavigation.up: index > 0 ? providerRepeater.itemAt(index - 1) : null
                        onClicked: root.login.chooseProvider(index)
                    }
                }
                // Discovery failed or found nothing: the built-in provider above still signs in,
                // and the service can be asked again.
                SignInButton {
                    id: retryDiscovery
                    objectName: "retryDiscovery"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.login.discoveryFailed
                    enabled: !root.login.discovering
                    text: Texts.get("try_again")
                    iconName: "refresh"
                    fontSize: Theme.footnote
                    bold: false
                    KeyNavigation.up: providerRepeater.count > 0 ? providerRepeater.itemAt(providerRepeater.count - 1) : null
                    onClicked: root.login.loadProviders()
                }
            }
        }
    }

    // ---- The device code ----
    Flickable {
        id: pinView
        objectName: "pinView"
        visible: root.phase === "showingPIN"
        anchors.fill: parent
        anchors.margins: Theme.spacingM
        contentHeight: Math.max(height, pinLayout.implicitHeight)
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        interactive: !root.wide
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        GridLayout {
            id: pinLayout
            objectName: root.wide ? "pinLayout.wide" : "pinLayout.narrow"
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (pinView.height - implicitHeight) / 2)
            columns: root.wide ? 2 : 1
            columnSpacing: Theme.spacingXL
            rowSpacing: 20

            ColumnLayout {
                id: codePanel
                objectName: "codePanel"
                Layout.maximumWidth: root.codePanelWidth
                Layout.preferredWidth: Math.min(root.codePanelWidth, pinView.width)
                Layout.alignment: Qt.AlignVCenter
                spacing: 14

                Text {
                    Layout.fillWidth: true
                    text: Texts.get("sign_in_to_rirodav_now")
                    color: Theme.primaryText
                    font.pixelSize: Theme.title2
                    font.bold: true
                    wrapMode: Text.WordWrap
                }
                TextEdit {
                    objectName: "userCode"
                    text: root.login.code
                    readOnly: true
                    selectByMouse: true
                    color: Theme.primaryText
                    selectionColor: Theme.accent
                    font.pixelSize: 44
                    font.bold: true
                    font.family: "monospace"
                }
                SignInButton {
                    id: openButton
                    objectName: "openOnThisPhone"
                    text: Texts.get("sign_in_on_this_phone")
                    iconName: "open_in_browser"
                    prominent: true
                    tint: Theme.accent
                    enabled: root.login.canOpenOnThisPhone
                    KeyNavigation.down: pinCancel
                    onClicked: root.login.openOnThisPhone()
                }
                Text {
                    objectName: "instruction"
                    Layout.fillWidth: true
                    // The address is isolated left to right: inside Arabic the bidirectional
                    // algorithm would otherwise put its path before its host.
                    text: Texts.format("sign_in_code_instruction", ["\u2066" + root.login.verificationAddress + "\u2069"])
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.secondaryText
                    font.pixelSize: Theme.footnote
                    wrapMode: Text.WordWrap
                }
                SignInButton {
                    id: pinCancel
                    objectName: "cancelPIN"
                    text: Texts.get("cancel")
                    fontSize: Theme.footnote
                    bold: false
                    KeyNavigation.up: openButton.enabled ? openButton : null
                    onClicked: root.login.cancel()
                }
            }

            Rectangle {
                objectName: "qrCard"
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
                implicitWidth: root.qrCardSide
                implicitHeight: root.qrCardSide
                radius: Theme.radiusM
                color: "white"
                QRCodeView {
                    objectName: "signInQRCode"
                    anchors.fill: parent
                    anchors.margins: 10
                    payload: root.login.completeVerificationAddress
                }
            }
        }
    }

    // ---- Signing in ----
    ColumnLayout {
        objectName: "exchangingTokens"
        visible: root.phase === "exchangingTokens"
        anchors.centerIn: parent
        spacing: Theme.spacingM
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: visible
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Texts.get("signing_in")
            color: Theme.secondaryText
            font.pixelSize: Theme.body
        }
    }

    // ---- Failed ----
    ColumnLayout {
        objectName: "failure"
        visible: root.phase === "failed"
        anchors.centerIn: parent
        width: Math.min(420, root.width - 2 * Theme.spacingM)
        spacing: 14

        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "warning"
            size: Theme.largeTitle + 8
            color: Theme.warning
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: Texts.get("sign_in_failed")
            color: Theme.primaryText
            font.pixelSize: Theme.title2
            font.bold: true
        }
        Text {
            objectName: "failureMessage"
            Layout.fillWidth: true
            text: root.login.failureMessage
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font.pixelSize: Theme.body
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingS
            SignInButton {
                id: tryAgain
                objectName: "tryAgain"
                text: Texts.get("try_again")
                prominent: true
                tint: Theme.accent
                KeyNavigation.right: failureCancel
                onClicked: root.login.tryAgain()
            }
            SignInButton {
                id: failureCancel
                objectName: "cancelFailure"
                text: Texts.get("cancel")
                KeyNavigation.left: tryAgain
                onClicked: root.login.cancel()
            }
        }
    }
}
