pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Wi-Fi via ADB page: make the selected USB phone wireless, pair a phone by QR code or by
// code (picked from those adb finds on the network, or by its typed address), or connect to an
// address, all through adb alone (nothing is installed on the phone).
Page {
    id: screen
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    background: Rectangle { color: Theme.surface }

    WirelessPageModel { id: vm }
    // For the screenshot tool and the window tests.
    readonly property WirelessPageModel pageModel: vm
    Component.onCompleted: {
        vm.searchPairingPhones()
        vm.checkPairing()
    }
    // The pairing port picked from the list; the typed address is used without one.
    property string pickedAddress: ""

    function pairWithCode() {
        vm.pair(screen.pickedAddress.length > 0 ? screen.pickedAddress : pairAddressField.text,
                pairCodeField.text)
    }
    function openSettings() {
        (ApplicationWindow.window as Main).openPage("settings")
    }
    // Each action's outcome (adb's answer or its refusal) goes to the snack bar.
    Connections {
        target: vm
        function onMessageChanged() {
            if (vm.hasMessage && screen.snackBars) screen.snackBars.show(vm.message)
        }
        // A picked phone that stopped offering pairing is no longer the one paired with.
        function onPairingPhonesChanged() {
            if (!vm.offersPairing(screen.pickedAddress)) screen.pickedAddress = ""
        }
    }

    header: AppBar {
        title: qsTr("Wi-Fi via ADB (no app needed)")
        showBack: true
        onBack: screen.stack.pop()
    }

    component SectionTitle: Label {
        color: Theme.textOnSurface
        font: Theme.titleMedium
        Layout.topMargin: Theme.space2
    }
    component BodyText: Label {
        color: Theme.textOnSurfaceVariant
        font: Theme.bodyMedium
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Flickable {
        // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
        bottomMargin: screen.snackBars.occupiedHeight // qmllint disable compiler
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * Theme.space4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Theme.space4
            y: Theme.space4
            width: flick.width - 2 * Theme.space4
            spacing: Theme.space3

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 2 * Theme.space4
                radius: Theme.cornerMedium
                color: Theme.secondaryContainer
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: Theme.space4
                    spacing: Theme.space4
                    Icon {
                        name: "lock"
                        color: Theme.textOnSecondaryContainer
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        text: qsTr("Use this for devices you can't install the app on \u2014 e.g. work or MDM-locked phones and tablets. It rides Android\u2019s built-in ADB (USB debugging), so nothing is installed on the device. Plug in over USB once, make it wireless, then unplug.")
                        color: Theme.textOnSecondaryContainer
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            SectionTitle { text: qsTr("From a USB device") }
            BodyText { text: qsTr("Plug in over USB once, then switch it to Wi-Fi. Stays connected after you unplug (same network).") }
            BodyText {
                objectName: "makeWirelessNote"
                text: vm.makeWirelessNote
            }
            RowLayout {
                spacing: Theme.space2
                M3Button {
                    kind: "filled"
                    iconName: "wifi_tethering"
                    text: vm.makeWirelessText
                    enabled: vm.canMakeWireless
                    onClicked: vm.makeWireless()
                }
                M3Button {
                    visible: vm.canOfferPairing
                    kind: "outlined"
                    iconName: "lock"
                    text: qsTr("Pair instead (encrypted)")
                    enabled: !vm.qrPairing
                    onClicked: {
                        vm.startQrPairing()
                        // The code is drawn further down the page.
                        flick.contentY = Math.max(0, Math.min(qrTitle.y,
                                                              flick.contentHeight - flick.height))
                    }
                }
            }

            HDivider { Layout.topMargin: Theme.space2 }
            SectionTitle {
                id: qrTitle
                text: qsTr("Pair by QR code (Android 11+)")
            }
            BodyText { text: qsTr("On the phone: Developer options \u2192 Wireless debugging \u2192 Pair device with QR code, then scan the code shown here. The phone is paired, connected and saved.") }
            Rectangle {
                visible: vm.discoveryProblem.length > 0
                Layout.fillWidth: true
                Layout.maximumWidth: 640
                implicitHeight: problemRow.implicitHeight + 2 * Theme.space3
                radius: Theme.cornerMedium
                color: Theme.errorContainer
                RowLayout {
                    id: problemRow
                    anchors.fill: parent
                    anchors.margins: Theme.space3
                    spacing: Theme.space3
                    Icon {
                        name: "error_outline"
                        color: Theme.textOnErrorContainer
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        objectName: "discoveryProblem"
                        text: vm.discoveryProblem
                        color: Theme.textOnErrorContainer
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    M3Button {
                        kind: "text"
                        text: qsTr("Settings")
                        onClicked: screen.openSettings()
                    }
                }
            }
            RowLayout {
                visible: vm.qrPairing
                spacing: Theme.space5
                Layout.fillWidth: true
                Rectangle {
                    // White behind the code in both themes: a scanner needs the contrast.
                    color: "white"
                    radius: Theme.cornerMedium
                    implicitWidth: 264
                    implicitHeight: 264
                    QrCodeView {
                        objectName: "qrCode"
                        anchors.centerIn: parent
                        width: 248
                        height: 248
                        text: vm.qrText
                    }
                }
                ColumnLayout {
                    spacing: Theme.space3
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    BusyIndicator {
                        running: vm.qrPairing
                        implicitWidth: 40
                        implicitHeight: 40
                    }
                    Label {
                        objectName: "pairingStep"
                        text: vm.pairingStep
                        color: Theme.textOnSurface
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    M3Button {
                        kind: "outlined"
                        text: qsTr("Cancel")
                        onClicked: vm.cancelPairing()
                    }
                }
            }
            M3Button {
                visible: !vm.qrPairing
                kind: "filled"
                iconName: "qr_code_2"
                text: qsTr("Show QR code")
                enabled: !vm.busy
                onClicked: vm.startQrPairing()
            }

            HDivider { Layout.topMargin: Theme.space2 }
            SectionTitle { text: qsTr("Pair with a code (Android 11+)") }
            BodyText { text: qsTr("On the phone: Developer options \u2192 Wireless debugging \u2192 Pair device with pairing code. Pick the phone below and type the six-digit code it shows.") }
            Repeater {
                model: vm.pairingPhones
                delegate: RadioButton {
                    id: phoneChoice
                    required property pairingPhone modelData
                    text: phoneChoice.modelData.name + "  \u00B7  " + phoneChoice.modelData.address
                    checked: screen.pickedAddress === phoneChoice.modelData.address
                    onClicked: screen.pickedAddress = phoneChoice.modelData.address
                }
            }
            RowLayout {
                spacing: Theme.space3
                BusyIndicator {
                    visible: vm.searching
                    running: vm.searching
                    implicitWidth: 24
                    implicitHeight: 24
                }
                BodyText {
                    Layout.fillWidth: false
                    text: vm.searching
                          ? (vm.pairingPhones.length > 0 ? qsTr("Looking for more phones\u2026")
                                                         : qsTr("Looking for phones that show a pairing code\u2026"))
                          : (vm.pairingPhones.length > 0 ? "" : qsTr("No phone shows a pairing code."))
                }
                M3Button {
                    visible: !vm.searching && vm.discoveryProblem.length === 0
                    kind: "text"
                    text: qsTr("Search again")
                    onClicked: vm.searchPairingPhones()
                }
            }
            M3TextField {
                id: pairAddressField
                visible: screen.pickedAddress.length === 0
                label: qsTr("Or type the pairing IP:port shown on the phone")
                Layout.fillWidth: true
                Layout.maximumWidth: 480
            }
            M3TextField {
                id: pairCodeField
                objectName: "pairCodeField"
                label: qsTr("Six-digit pairing code")
                Layout.fillWidth: true
                Layout.maximumWidth: 480
                // The code is the last field of the pairing form: Enter pairs.
                onAccepted: if (!vm.busy) screen.pairWithCode()
            }
            M3Button {
                kind: "outlined"
                text: qsTr("Pair")
                enabled: !vm.busy
                onClicked: screen.pairWithCode()
            }

            HDivider { Layout.topMargin: Theme.space2 }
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

            M3ProgressBar {
                visible: vm.busy
                indeterminate: true
                Layout.fillWidth: true
            }
        }
    }
}
