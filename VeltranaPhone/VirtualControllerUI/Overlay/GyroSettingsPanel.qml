import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Theme
import Veltrana.VirtualController

// Edits the layout's gyro settings; every change is written at once, and the editor's Done or
// Cancel decides whether it stays. Switching the output off hides the rest without losing it.
ColumnLayout {
    id: root
    objectName: "gyroSettingsPanel"
    required property ControllerViewModel view
    // Shown in a popup, which hangs off the window, out of the bar's mirroring.
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true
    readonly property bool on: view.gyroMode !== "off"
    // The popup takes its size from here; a set width would spill over its edge.
    implicitWidth: 360
    spacing: 14

    component PanelLabel: Label {
        color: ControllerTheme.text
        font.pixelSize: ControllerTheme.footnote
    }

    Item { implicitHeight: 2 }

    RowLayout {
        Layout.leftMargin: 16
        ControllerIcon { name: "screen_rotation"; size: 20 }
        PanelLabel { text: Texts.get("gyro_aiming"); font.pixelSize: ControllerTheme.headline; font.bold: true }
    }

    RowLayout {
        objectName: "gyroOutputPicker"
        Accessible.name: Texts.get("output")
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        spacing: 0
        Repeater {
            model: [
                { title: Texts.get("off"), value: "off" },
                { title: Texts.get("gyro_mouse"), value: "mouse" },
                { title: Texts.get("gyro_right_stick"), value: "rightStick" }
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
        PanelLabel { text: Texts.get("gyro_active"); Layout.fillWidth: true }
        ComboBox {
            id: activation
            objectName: "gyroActivationPicker"
            Accessible.name: Texts.get("gyro_active")
            Layout.preferredWidth: 230
            textRole: "title"
            valueRole: "value"
            model: [
                { title: Texts.get("gyro_always"), value: "always" },
                { title: Texts.get("gyro_while_aiming"), value: "whileAiming" },
                { title: Texts.get("gyro_while_touching_right_stick"), value: "whileTouchingRightStick" }
            ]
            currentIndex: indexOfValue(root.view.gyroActivation)
            onActivated: root.view.gyroActivation = currentValue
        }
    }

    RowLayout {
        visible: root.on
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        PanelLabel { text: Texts.get("gyro_sensitivity") }
        Slider {
            objectName: "gyroSensitivitySlider"
            Accessible.name: Texts.get("gyro_sensitivity")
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
        text: Texts.get("gyro_invert_horizontal")
        checked: root.view.gyroInvertHorizontal
        onToggled: root.view.gyroInvertHorizontal = checked
    }
    Switch {
        objectName: "gyroInvertVertical"
        visible: root.on
        Layout.leftMargin: 16
        text: Texts.get("gyro_invert_vertical")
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
        text: root.view.gyroMode === "mouse" ? Texts.get("gyro_mouse_help")
            : Texts.get("gyro_right_stick_help")
    }

    Item { implicitHeight: 2 }
}
