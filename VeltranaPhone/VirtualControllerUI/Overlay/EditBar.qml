import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Veltrana.Theme
import Veltrana.VirtualController

// The editor's tool bar, shown beside the overlay while the model is editing. Every opening
// starts at the top with the gyro settings closed.
Item {
    id: root
    objectName: "editBar"
    required property ControllerModel model
    // The bar reads from the language's side; the controls it edits keep theirs.
    LayoutMirroring.enabled: Texts.rightToLeft
    LayoutMirroring.childrenInherit: true
    property bool atTop: true
    readonly property ControllerViewModel view: viewModel
    readonly property int fontSize: ControllerTheme.footnote
    // Where the bar itself is drawn, in this item's coordinates (it moves between top and bottom).
    readonly property rect barRect: Qt.rect(bar.x, bar.y, bar.width, bar.height)

    ControllerViewModel {
        id: viewModel
        model: root.model
    }

    component BarButton: ToolButton {
        id: barButton
        property string iconName
        property color tint: ControllerTheme.text
        Accessible.name: text
        display: iconName !== "" ? AbstractButton.IconOnly : AbstractButton.TextOnly
        font.pixelSize: root.fontSize
        font.weight: Font.DemiBold
        implicitWidth: Math.max(ControllerTheme.touchTarget, implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: ControllerTheme.touchTarget
        contentItem: Item {
            implicitWidth: barButton.iconName !== "" ? 24 : label.implicitWidth
            implicitHeight: 24
            ControllerIcon {
                anchors.centerIn: parent
                visible: barButton.iconName !== ""
                name: barButton.iconName
                size: 22
                color: barButton.checked ? ControllerTheme.accent : barButton.tint
            }
            Text {
                id: label
                anchors.centerIn: parent
                visible: barButton.iconName === ""
                text: barButton.text
                font: barButton.font
                color: barButton.tint
            }
        }
        background: Rectangle {
            radius: 8
            color: barButton.checked ? Qt.rgba(1, 1, 1, 0.18) : "transparent"
            border.width: barButton.activeFocus ? 2 : 0
            border.color: ControllerTheme.accent
        }
    }

    component BarDivider: Rectangle {
        implicitWidth: 1
        implicitHeight: 20
        color: Qt.rgba(1, 1, 1, 0.3)
    }

    Rectangle {
        id: bar
        objectName: "editBarBackground"
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.atTop ? 4 : root.height - height - 4
        width: rows.implicitWidth + 28
        height: rows.implicitHeight + 16
        radius: ControllerTheme.barRadius
        color: ControllerTheme.barBackground

        ColumnLayout {
            id: rows
            anchors.centerIn: parent
            spacing: 6

            RowLayout {
                spacing: 14
                Layout.alignment: Qt.AlignHCenter
                BarButton {
                    id: addButton
                    objectName: "addControlButton"
                    text: Texts.get("add_control")
                    iconName: "add_circle_outline"
                    onClicked: addMenu.open()
                    // Sixteen kinds fit a landscape phone as a grid, not as a list.
                    Popup {
                        id: addMenu
                        objectName: "addMenu"
                        // Popups do not mirror: in a right-to-left bar it opens from the button's
                        // right edge, towards the middle, instead of off the screen's edge.
                        x: root.LayoutMirroring.enabled ? addButton.width - width : 0
                        y: addButton.height
                        padding: 8
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                        background: Rectangle { radius: ControllerTheme.barRadius; color: ControllerTheme.barBackground }
                        GridLayout {
                            // A popup hangs off the window, out of the bar's mirroring.
                            LayoutMirroring.enabled: Texts.rightToLeft
                            LayoutMirroring.childrenInherit: true
                            columns: 4
                            rowSpacing: 4
                            columnSpacing: 4
                            Repeater {
                                model: viewModel.kindNames
                                BarButton {
                                    required property int index
                                    required property string modelData
                                    objectName: "addKind_" + index
                                    text: modelData
                                    Layout.fillWidth: true
                                    onClicked: {
                                        addMenu.close()
                                        viewModel.addKind(index)
                                    }
                                }
                            }
                        }
                    }
                }
                BarButton {
                    objectName: "snapToGridToggle"
                    text: Texts.get("snap_to_grid")
                    iconName: "grid_on"
                    checkable: true
                    checked: viewModel.snapToGrid
                    onToggled: viewModel.snapToGrid = checked
                }
                BarButton {
                    objectName: "floatingSticksToggle"
                    text: Texts.get("floating_sticks")
                    iconName: "gps_fixed"
                    checkable: true
                    checked: viewModel.floatingSticks
                    onToggled: viewModel.floatingSticks = checked
                }
                BarButton {
                    id: gyroButton
                    objectName: "gyroButton"
                    text: Texts.get("gyro")
                    iconName: "screen_rotation"
                    tint: viewModel.gyroEnabled ? ControllerTheme.green : ControllerTheme.text
                    onClicked: gyroPopup.open()
                    Popup {
                        id: gyroPopup
                        objectName: "gyroPopup"
                        x: root.LayoutMirroring.enabled ? gyroButton.width - width : 0
                        y: gyroButton.height
                        padding: 0
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                        background: Rectangle { radius: ControllerTheme.barRadius; color: ControllerTheme.barBackground }
                        GyroSettingsPanel { view: viewModel }
                    }
                }
                BarButton {
                    objectName: "resetButton"
                    text: Texts.get("reset")
                    iconName: "replay"
                    onClicked: viewModel.resetToDefault()
                }
                BarButton {
                    objectName: "moveToolbarButton"
                    text: Texts.get("move_toolbar")
                    iconName: root.atTop ? "vertical_align_bottom" : "vertical_align_top"
                    onClicked: root.atTop = !root.atTop
                }
                BarDivider {}
                BarButton {
                    objectName: "cancelButton"
                    text: Texts.get("cancel")
                    onClicked: viewModel.cancelEditing()
                }
                BarButton {
                    objectName: "doneButton"
                    text: Texts.get("done")
                    font.bold: true
                    // A failed save keeps the editor open; the message shows below.
                    onClicked: viewModel.commitEditing()
                }
            }

            RowLayout {
                spacing: 10
                Layout.alignment: Qt.AlignHCenter
                ControllerIcon { name: "opacity" }
                Label {
                    text: Texts.get("opacity")
                    color: ControllerTheme.text
                    font.pixelSize: root.fontSize
                    font.weight: Font.DemiBold
                }
                Slider {
                    objectName: "opacitySlider"
                    Accessible.name: Texts.get("opacity")
                    Layout.preferredWidth: 140
                    from: 0.2
                    to: 1.0
                    value: viewModel.opacity
                    onMoved: viewModel.opacity = value
                }
                Label {
                    objectName: "opacityText"
                    Layout.preferredWidth: 40
                    horizontalAlignment: Text.AlignRight
                    text: Number(Math.round(viewModel.opacity * 100)).toLocaleString(Qt.locale(), "f", 0) + " %"
                    color: ControllerTheme.text
                    font.pixelSize: root.fontSize
                    font.weight: Font.DemiBold
                }
                BarDivider {}
                ControllerIcon { name: "mouse" }
                Switch {
                    objectName: "touchMouseSwitch"
                    text: Texts.get("touch_mouse")
                    Accessible.name: text
                    font.pixelSize: root.fontSize
                    checked: viewModel.trackpadEnabled
                    onToggled: viewModel.trackpadEnabled = checked
                }
            }

            RowLayout {
                objectName: "selectionRow"
                visible: viewModel.hasSelection
                spacing: 10
                Layout.alignment: Qt.AlignHCenter
                Label {
                    objectName: "selectedName"
                    Layout.preferredWidth: 130
                    text: viewModel.selectedName
                    color: ControllerTheme.text
                    font.pixelSize: root.fontSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                ControllerIcon { name: "zoom_out" }
                Slider {
                    objectName: "scaleSlider"
                    Layout.preferredWidth: 160
                    from: 0.5
                    to: 2.5
                    value: viewModel.selectedScale
                    onMoved: viewModel.resizeElement(viewModel.selectedId, value)
                }
                ControllerIcon { name: "zoom_in" }
                BarButton {
                    objectName: "deleteButton"
                    text: Texts.get("delete")
                    iconName: "delete"
                    tint: ControllerTheme.red
                    enabled: viewModel.hasSelection
                    onClicked: viewModel.deleteSelected()
                }
            }

            Label {
                objectName: "saveErrorText"
                visible: viewModel.saveError !== ""
                text: viewModel.saveError
                color: ControllerTheme.red
                font.pixelSize: root.fontSize
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Layout.maximumWidth: 560
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
