pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Wi-Fi via ADB page: make the selected USB phone wireless, connect to an address, or pair
// with a code, all through adb alone (nothing is installed on the phone).
Page {
    id: screen
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    background: Rectangle { color: Theme.surface }

    WirelessPageModel { id: vm }
    // Each action's outcome (adb's answer or its refusal) goes to the snack bar.
    Connections {
        target: vm
        function onMessageChanged() {
            if (vm.hasMessage && screen.snackBars) screen.snackBars.show(vm.message)
        }
    }

    header: AppBar {
        title: qsTr("Wi-Fi via ADB (no app needed)")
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
        bottomMargin: screen.snackBars.occupiedHeight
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
                        text: qsTr("Use this for devices you can't install the app on \u2014 e.g. work or MDM-locked phones and tablets. It rides Android\u2019s built-in ADB (USB debugging), so nothing is installed on the device. Plug in over USB once, make it wireless, then unplug.")
                        color: Theme.textOnSecondaryContainer
                        font.pixelSize: 14
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            SectionTitle { text: qsTr("From a USB device") }
            BodyText { text: qsTr("Plug in over USB once, then switch it to Wi-Fi. Stays connected after you unplug (same network).") }
            M3Button {
                kind: "filled"
                iconName: "wifi_tethering"
                text: vm.makeWirelessText
                enabled: vm.canMakeWireless
                onClicked: vm.makeWireless()
            }

            HDivider { Layout.topMargin: 8 }
            SectionTitle { text: qsTr("Manual connect") }
            M3TextField {
                id: addressField
                objectName: "addressField"
                label: qsTr("Device IP:port (e.g. 192.168.1.50:5555)")
                Layout.fillWidth: true
                Layout.maximumWidth: 480
                // The field is the whole form: Enter connects.
                onAccepted: if (!vm.busy) vm.connectTo(text)
            }
            M3Button {
                kind: "outlined"
                text: qsTr("Connect")
                enabled: !vm.busy
                onClicked: vm.connectTo(addressField.text)
            }

            HDivider { Layout.topMargin: 8 }
            SectionTitle { text: qsTr("Pair (Android 11+)") }
            BodyText { text: qsTr("On the phone: Developer options \u2192 Wireless debugging \u2192 Pair device with pairing code. Enter the IP:port and code shown there.") }
            M3TextField {
                id: pairAddressField
                label: qsTr("Pairing IP:port")
                Layout.fillWidth: true
                Layout.maximumWidth: 480
            }
            M3TextField {
                id: pairCodeField
                label: qsTr("Pairing code")
                Layout.fillWidth: true
                Layout.maximumWidth: 480
                // The code is the last field of the pairing form: Enter pairs.
                onAccepted: if (!vm.busy) vm.pair(pairAddressField.text, text)
            }
            M3Button {
                kind: "outlined"
                text: qsTr("Pair")
                enabled: !vm.busy
                onClicked: vm.pair(pairAddressField.text, pairCodeField.text)
            }

            M3ProgressBar {
                visible: vm.busy
                indeterminate: true
                Layout.fillWidth: true
            }
        }
    }
}
