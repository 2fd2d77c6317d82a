import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Wi-Fi via ADB page: make the selected USB phone wireless, connect to an address, or pair
// with a code, all through adb alone (nothing is installed on the phone).
Page {
    id: screen
    property var snackBars
    property var stack
    property string pageName

    background: Rectangle { color: Theme.surface }

    WirelessPageModel { id: vm }

    header: AppBar {
        title: "Wi-Fi via ADB (no app needed)"
        showBack: true
        onBack: screen.stack.pop()
    }

    component SectionTitle: Label {
        color: Theme.textOnSurface
        font.pixelSize: 16
        font.weight: Font.Medium
        Layout.topMargin: 8
    }
    component BodyText: Label {
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 14
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 32
                radius: 12
                color: Theme.secondaryContainer
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    Icon {
                        name: "lock"
                        color: Theme.textOnSecondaryContainer
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        text: "Use this for devices you can't install the app on \u2014 e.g. work or MDM-locked phones and tablets. It rides Android\u2019s built-in ADB (USB debugging), so nothing is installed on the device. Plug in over USB once, make it wireless, then unplug."
                        color: Theme.textOnSecondaryContainer
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            SectionTitle { text: "From a USB device" }
            BodyText { text: "Plug in over USB once, then switch it to Wi-Fi. Stays connected after you unplug (same network)." }
            M3Button {
                kind: "filled"
                iconName: "wifi_tethering"
                text: vm.makeWirelessText
                enabled: vm.canMakeWireless
                onClicked: vm.makeWireless()
            }

            HDivider { Layout.topMargin: 8 }
            SectionTitle { text: "Manual connect" }
            M3TextField {
                id: addressField
                label: "Device IP:port (e.g. 192.168.1.50:5555)"
                Layout.fillWidth: true
                Layout.maximumWidth: 480
            }
            M3Button {
                kind: "outlined"
                text: "Connect"
                enabled: !vm.busy
                onClicked: vm.connectTo(addressField.text)
            }

            HDivider { Layout.topMargin: 8 }
            SectionTitle { text: "Pair (Android 11+)" }
            BodyText { text: "On the phone: Developer options \u2192 Wireless debugging \u2192 Pair device with pairing code. Enter the IP:port and code shown there." }
            M3TextField {
                id: pairAddressField
                label: "Pairing IP:port"
                Layout.fillWidth: true
                Layout.maximumWidth: 480
            }
            M3TextField {
                id: pairCodeField
                label: "Pairing code"
                Layout.fillWidth: true
                Layout.maximumWidth: 480
            }
            M3Button {
                kind: "outlined"
                text: "Pair"
                enabled: !vm.busy
                onClicked: vm.pair(pairAddressField.text, pairCodeField.text)
            }

            M3ProgressBar {
                visible: vm.busy
                indeterminate: true
                Layout.fillWidth: true
            }
            TextEdit {
                visible: vm.hasMessage
                text: vm.message
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.textOnSurface
                selectionColor: Theme.primary
                selectedTextColor: Theme.textOnPrimary
                font.pixelSize: 14
                Layout.fillWidth: true
            }
        }
    }
}
