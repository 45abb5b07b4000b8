import QtQuick
import Veltrana.Theme
import Veltrana.Settings

// Measures the way to where sessions would stream from: starts when shown, again on request.
ServerPickerScreen {
    id: page
    required property NetworkTestModel test

    title: Texts.get("test_network")
    accessibilityIdentifier: "settings.network-test.page"
    Component.onCompleted: {
        test.start()
        again.forceActiveFocus()
    }
    Component.onDestruction: {
        test.stop()
        test.destroy()
    }

    Column {
        width: parent.width
        spacing: Theme.spacingXS
        Repeater {
            model: [
                { key: "routed_to", value: page.test.routeName, shown: page.test.routeName.length > 0 },
                { key: "rtt", value: page.test.rttText, shown: page.test.hasReadings },
                { key: "jitter", value: page.test.jitterText, shown: page.test.hasReadings },
                { key: "loss", value: page.test.lossText, shown: page.test.hasReadings }
            ]
            delegate: Rectangle {
                required property var modelData
                objectName: "settings.network-test." + modelData.key
                visible: modelData.shown
                width: parent.width
                height: Theme.touchTarget
                radius: Theme.radiusS
                color: Theme.surface
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.spacingM
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.get(modelData.key)
                    color: Theme.primaryText
                    font.pixelSize: Theme.body
                }
                Text {
                    objectName: "settings.network-test." + modelData.key + ".value"
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingM
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.value
                    color: Theme.secondaryText
                    font.pixelSize: Theme.body
                }
            }
        }
        Item { width: 1; height: Theme.spacingM }
        SettingsButton {
            id: again
            objectName: "settings.network-test.run"
            width: parent.width
            prominent: true
            enabled: !page.test.running
            opacity: enabled ? 1 : 0.5
            text: Texts.get("test_network")
            onClicked: page.test.start()
        }
    }
}
