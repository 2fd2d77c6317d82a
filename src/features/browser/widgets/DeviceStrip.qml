import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere

// The strip under the title: the phone picker (or its loading, empty and error states) and
// the "Make wireless" button.
Item {
    id: strip
    property var vm

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        Icon { name: "smartphone"; size: 18 }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            M3ProgressBar {
                visible: strip.vm.pickerState === "loading"
                indeterminate: true
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width, 320)
            }
            Label {
                visible: strip.vm.pickerState === "empty"
                anchors.verticalCenter: parent.verticalCenter
                text: "No devices \u2014 connect by USB, or use Wi-Fi Connect (no cable)"
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
            }
            RowLayout {
                visible: strip.vm.pickerState === "error"
                anchors.fill: parent
                spacing: 8
                Icon {
                    name: strip.vm.toolMissing ? "info" : "error"
                    size: 16
                    color: strip.vm.toolMissing ? Theme.textOnSurfaceVariant : Theme.error
                }
                Label {
                    text: strip.vm.deviceError
                    color: strip.vm.toolMissing ? Theme.textOnSurfaceVariant : Theme.error
                    font.pixelSize: 12
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            ComboBox {
                id: picker
                visible: strip.vm.pickerState === "list"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(parent.width, 420)
                height: 40
                model: strip.vm.devices
                currentIndex: strip.vm.pickerIndex
                onActivated: (row) => {
                    strip.vm.choose(row)
                    currentIndex = Qt.binding(() => strip.vm.pickerIndex)
                }
                Accessible.name: qsTr("Phone")
                Material.background: Theme.surfaceContainerHighest
                Material.foreground: Theme.textOnSurface
                contentItem: DeviceLabel {
                    device: picker.currentIndex >= 0 ? strip.vm.devices[picker.currentIndex] : null
                }
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: picker.width
                    height: 44
                    contentItem: DeviceLabel { device: modelData }
                    Accessible.name: modelData.label
                    highlighted: picker.highlightedIndex === index
                }
            }
        }
        M3Button {
            visible: strip.vm.showMakeWireless
            kind: "text"
            iconName: "wifi_tethering"
            text: "Make wireless"
            onClicked: strip.vm.makeWireless("")
        }
    }
}
