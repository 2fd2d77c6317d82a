pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Devices page: the phones connected right now (adb rows and the companion phone), and the
// saved Wi-Fi phones with one-tap reconnect (a reconnect that scans the network can be
// cancelled). What an action is doing shows beside the progress bar; how it ended goes to the
// snack bar.
Page {
    id: screen
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    background: Rectangle { color: Theme.surface }

    DevicesPageModel { id: vm }
    Connections {
        target: vm
        function onReported(text: string) { screen.say(text) }
        // A failed reload says why; an action's own outcome comes through reported().
        function onMessageChanged() { if (!vm.busy && vm.hasMessage) screen.say(vm.message) }
    }
    function say(text: string) {
        if (snackBars && text.length > 0) snackBars.show(text)
    }

    header: AppBar {
        title: qsTr("Devices")
        showBack: true
        onBack: screen.stack.pop()
        IconButton {
            iconName: "refresh"
            tip: qsTr("Refresh")
            enabled: !vm.busy
            onClicked: vm.reload()
        }
    }

    Flickable {
        // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
        bottomMargin: screen.snackBars.occupiedHeight // qmllint disable compiler
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 0

            M3ProgressBar {
                visible: vm.busy
                indeterminate: true
                Layout.fillWidth: true
            }
            // The running action ("Switching Pixel 7 to Wi-Fi…"), with Cancel for a scan.
            RowLayout {
                visible: vm.busy
                Layout.fillWidth: true
                Layout.leftMargin: Theme.space4
                Layout.rightMargin: Theme.space4
                Layout.topMargin: Theme.space2
                spacing: Theme.space3
                Label {
                    text: vm.busy ? vm.message : ""
                    textFormat: Text.PlainText
                    color: Theme.textOnSurfaceVariant
                    font: Theme.bodyMedium
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                M3Button {
                    visible: vm.scanning
                    kind: "text"
                    text: qsTr("Cancel")
                    onClicked: vm.cancel()
                }
            }

            SectionHeader { title: qsTr("Connected") }

            EmptyState {
                visible: vm.showNoDevices
                iconName: "phonelink_off"
                headline: qsTr("No devices connected.")
                text: qsTr("Plug in a phone with USB debugging on, or connect one over Wi-Fi.")
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.space2
                Layout.bottomMargin: Theme.space4
            }

            Repeater {
                model: vm.devices
                delegate: ListItem {
                    id: deviceRow
                    required property connectedPhoneRow modelData
                    Layout.fillWidth: true
                    iconName: deviceRow.modelData.icon
                    headline: deviceRow.modelData.model
                    supportingText: deviceRow.modelData.subtitle
                    Label {
                        visible: deviceRow.modelData.trailing === PhoneRowAction.Approve
                        text: qsTr("approve on device")
                        color: Theme.warning
                        font: Theme.bodySmall
                    }
                    Label {
                        objectName: "savedMark"
                        visible: deviceRow.modelData.saved
                        text: qsTr("Saved")
                        color: Theme.primary
                        font: Theme.labelMedium
                    }
                    M3Button {
                        visible: deviceRow.modelData.trailing === PhoneRowAction.Disconnect
                        kind: "text"
                        text: qsTr("Disconnect")
                        enabled: !vm.busy
                        onClicked: vm.disconnectDevice(deviceRow.modelData.serial)
                    }
                    M3Button {
                        visible: deviceRow.modelData.trailing === PhoneRowAction.SwitchToWifi
                        kind: "tonal"
                        text: qsTr("Switch to Wi-Fi")
                        tip: qsTr("Switches adb on the phone to plain TCP, which is not encrypted. Android 11 and later can pair instead on the Wi-Fi via ADB page, which is.")
                        enabled: !vm.busy
                        onClicked: vm.switchToWifi(deviceRow.modelData.serial)
                    }
                    IconButton {
                        visible: deviceRow.modelData.saved
                        iconName: "delete_outline"
                        tip: qsTr("Forget")
                        enabled: !vm.busy
                        onClicked: vm.forget(deviceRow.modelData.serial)
                    }
                }
            }

            ListItem {
                visible: vm.companionConnected
                Layout.fillWidth: true
                iconName: "phonelink"
                headline: qsTr("Phone (Velomere app)")
                supportingText: vm.companionSubtitle
                M3Button {
                    kind: "text"
                    text: qsTr("Disconnect")
                    enabled: !vm.busy
                    onClicked: vm.disconnectCompanion()
                }
            }

            HDivider { Layout.topMargin: Theme.space2 }

            SectionHeader { title: qsTr("Saved Wi-Fi devices") }

            EmptyState {
                visible: vm.savedDevices.length === 0
                iconName: "wifi"
                // No headline: the phones saved and connected now are marked above.
                text: qsTr("Devices you switch to Wi-Fi are saved here for one-tap reconnect \u2014 even with no app installed on them.")
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: Theme.space2
                Layout.bottomMargin: Theme.space4
            }

            Repeater {
                model: vm.savedDevices
                delegate: ListItem {
                    id: savedRow
                    required property savedPhoneRow modelData
                    objectName: "saved:" + savedRow.modelData.hostPort
                    Layout.fillWidth: true
                    iconName: "wifi"
                    iconColor: Theme.textOnSurface
                    iconOpacity: 0.38
                    headline: savedRow.modelData.label
                    supportingText: savedRow.modelData.subtitle
                    M3Button {
                        kind: "text"
                        text: qsTr("Reconnect")
                        enabled: !vm.busy
                        onClicked: vm.reconnect(savedRow.modelData.hostPort)
                    }
                    IconButton {
                        iconName: "delete_outline"
                        tip: qsTr("Forget")
                        enabled: !vm.busy
                        onClicked: vm.forget(savedRow.modelData.hostPort)
                    }
                }
            }
        }
    }
}
