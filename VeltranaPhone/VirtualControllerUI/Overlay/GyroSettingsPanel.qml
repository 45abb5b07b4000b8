import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.VirtualController

// Edits the layout's gyro settings; every change is written at once, and the editor's Done or
// Cancel decides whether it stays. Switching the output off hides the rest without losing it.
ColumnLayout {
    id: root
    objectName: "gyroSettingsPanel"
    required property ControllerViewModel view
    readonly property bool on: view.gyroMode !== "off"
    width: 360
    spacing: 14

    component PanelLabel: Label {
        color: ControllerTheme.text
        font.pixelSize: ControllerTheme.footnote
    }

    Item { implicitHeight: 2 }

    RowLayout {
        Layout.leftMargin: 16
        ControllerIcon { name: "screen_rotation"; size: 20 }
        PanelLabel { text: "Gyro Aiming"; font.pixelSize: ControllerTheme.headline; font.bold: true }
    }

    RowLayout {
        objectName: "gyroOutputPicker"
        Accessible.name: "Output"
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 0
        Repeater {
            model: [
                { title: "Off", value: "off" },
                { title: "Mouse", value: "mouse" },
                { title: "Right Stick", value: "rightStick" }
            ]
            Button {
                required property var modelData
                objectName: "gyroOutput_" + modelData.value
                Layout.fillWidth: true
                text: modelData.title
                checkable: true
                checked: root.view.gyroMode === modelData.value
                onClicked: root.view.gyroMode = modelData.value
                implicitHeight: ControllerTheme.touchTarget
            }
        }
    }

    RowLayout {
        visible: root.on
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        PanelLabel { text: "Active"; Layout.fillWidth: true }
        ComboBox {
            id: activation
            objectName: "gyroActivationPicker"
            Accessible.name: "Active"
            Layout.preferredWidth: 230
            textRole: "title"
            valueRole: "value"
            model: [
                { title: "Always", value: "always" },
                { title: "While Aiming (LT held)", value: "whileAiming" },
                { title: "While Touching Right Stick", value: "whileTouchingRightStick" }
            ]
            currentIndex: indexOfValue(root.view.gyroActivation)
            onActivated: root.view.gyroActivation = currentValue
        }
    }

    RowLayout {
        visible: root.on
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        PanelLabel { text: "Sensitivity" }
        Slider {
            objectName: "gyroSensitivitySlider"
            Accessible.name: "Sensitivity"
            Layout.fillWidth: true
            from: 0.25
            to: 4.0
            value: root.view.gyroSensitivity
            onMoved: root.view.gyroSensitivity = value
        }
        PanelLabel {
            objectName: "gyroSensitivityText"
            Layout.preferredWidth: 36
            horizontalAlignment: Text.AlignRight
            text: Number(root.view.gyroSensitivity).toLocaleString(Qt.locale(), "f", 2)
        }
    }

    Switch {
        objectName: "gyroInvertHorizontal"
        visible: root.on
        Layout.leftMargin: 16
        text: "Invert Horizontal"
        checked: root.view.gyroInvertHorizontal
        onToggled: root.view.gyroInvertHorizontal = checked
    }
    Switch {
        objectName: "gyroInvertVertical"
        visible: root.on
        Layout.leftMargin: 16
        text: "Invert Vertical"
        checked: root.view.gyroInvertVertical
        onToggled: root.view.gyroInvertVertical = checked
    }

    PanelLabel {
        objectName: "gyroHelpText"
        visible: root.on
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: ControllerTheme.caption
        color: ControllerTheme.secondaryText
        text: root.view.gyroMode === "mouse" ? "Turn the phone to move the pointer, like a mouse."
            : "Turn the phone to look around; it adds to your thumb on the right stick."
    }

    Item { implicitHeight: 2 }
}
