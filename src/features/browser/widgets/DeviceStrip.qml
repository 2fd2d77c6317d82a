pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Controls.Material.impl
import Velomere
import Velomere.Backend

// The strip under the title: the phone picker, an outlined drop-down (or its loading, empty and
// error states), and the "Make wireless" button.
Item {
    id: strip
    required property BrowserViewModel vm
    // Asks the window to open one of its pages ("wirelessClient"...).
    signal openPage(string name)
    // Opens the phone picker's list (the screenshot tool uses this).
    function openPicker() { if (picker.visible) picker.popup.open() }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.space4
        anchors.rightMargin: Theme.space4
        spacing: Theme.space2
        Icon { name: "smartphone"; size: 18 }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            M3ProgressBar {
                visible: strip.vm.picker === BrowserViewModel.Loading
                indeterminate: true
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width, 320)
            }
            Row {
                visible: strip.vm.picker === BrowserViewModel.Empty
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.space1
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("No devices \u2014 connect by USB, or use Wi-Fi Connect (no cable)")
                    color: Theme.textOnSurfaceVariant
                    font: Theme.bodyMedium
                }
                M3Button {
                    kind: "text"
                    iconName: "phonelink_ring"
                    text: qsTr("Wi-Fi Connect")
                    onClicked: strip.openPage("wirelessClient")
                }
            }
            RowLayout {
                visible: strip.vm.picker === BrowserViewModel.Error
                anchors.fill: parent
                spacing: Theme.space2
                Icon {
                    name: strip.vm.toolMissing ? "info" : "error"
                    size: 16
                    color: strip.vm.toolMissing ? Theme.textOnSurfaceVariant : Theme.error
                }
                Label {
                    text: strip.vm.deviceError
                    color: strip.vm.toolMissing ? Theme.textOnSurfaceVariant : Theme.error
                    font: Theme.bodySmall
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            ComboBox {
                id: picker
                objectName: "devicePicker"
                visible: strip.vm.picker === BrowserViewModel.List
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width, 520)
                height: Theme.controlHeight
                model: strip.vm.devices
                currentIndex: strip.vm.pickerIndex
                onActivated: (row) => {
                    strip.vm.choose(row)
                    currentIndex = Qt.binding(() => strip.vm.pickerIndex)
                }
                Accessible.name: qsTr("Phone")
                Material.foreground: Theme.textOnSurface
                hoverEnabled: true
                leftPadding: Theme.space3
                rightPadding: 40
                topInset: 0
                bottomInset: 0
                readonly property bool open: popup.visible
                // Outlined, as Material 3 draws a drop-down: the outline turns primary and
                // thicker while it is open or has the keyboard's focus.
                background: Rectangle {
                    implicitHeight: Theme.controlHeight
                    radius: Theme.cornerExtraSmall
                    color: "transparent"
                    border.width: picker.open || picker.visualFocus ? 2 : 1
                    border.color: picker.open || picker.visualFocus ? Theme.primary
                                  : picker.hovered ? Theme.textOnSurface : Theme.outline
                }
                indicator: Icon {
                    x: picker.width - width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: picker.open ? "arrow_drop_up" : "arrow_drop_down"
                    size: 24
                    color: Theme.textOnSurfaceVariant
                }
                contentItem: DeviceLabel {
                    device: strip.vm.pickedEntry
                }
                popup: Popup {
                    onAboutToShow: strip.vm.refreshPickerSpace()
                    y: picker.height + 4
                    width: picker.width
                    padding: 0
                    topPadding: Theme.space2
                    bottomPadding: Theme.space2
                    // Qt 6.4 does not mark Item's properties final, so the compiler cannot trust
                    // the list's height: this binding stays interpreted.
                    implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 360) // qmllint disable compiler
                    contentItem: ListView {
                        clip: true
                        implicitHeight: contentHeight
                        model: picker.popup.visible ? picker.delegateModel : null
                        currentIndex: picker.highlightedIndex
                        ScrollIndicator.vertical: ScrollIndicator {}
                    }
                    background: Rectangle {
                        radius: Theme.cornerExtraSmall
                        color: Theme.surfaceContainer
                        layer.enabled: true
                        layer.effect: ElevationEffect { elevation: 3 }
                    }
                }
                delegate: ItemDelegate {
                    id: choice
                    required property pickerEntry modelData
                    required property int index
                    width: picker.width
                    height: Theme.rowHeight
                    leftPadding: Theme.space3
                    contentItem: DeviceLabel { device: choice.modelData }
                    Accessible.name: modelData.display
                    highlighted: picker.highlightedIndex === index
                }
            }
        }
        M3Button {
            visible: strip.vm.showMakeWireless
            kind: "text"
            iconName: "wifi_tethering"
            text: qsTr("Make wireless")
            tip: qsTr("Switches adb on the phone to plain TCP, which is not encrypted. Android 11 and later can pair instead on the Wi-Fi via ADB page, which is.")
            onClicked: strip.vm.makeWireless("")
        }
    }
}
