import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Devices page: the phones connected right now (adb rows and the companion phone), and the
// saved Wi-Fi phones with one-tap reconnect (a reconnect that scans the network can be
// cancelled).
Page {
    id: screen
    property var snackBars
    property var stack
    property string pageName

    background: Rectangle { color: Theme.surface }

    DevicesPageModel { id: vm }

    header: AppBar {
        title: "Devices"
        showBack: true
        onBack: screen.stack.pop()
        IconButton {
            iconName: "refresh"
            tip: "Refresh"
            enabled: !vm.busy
            onClicked: vm.reload()
        }
    }

    Flickable {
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

            SectionHeader { title: "Connected" }

            Label {
                visible: vm.showNoDevices
                text: "No devices connected."
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                leftPadding: 16
                topPadding: 8
                bottomPadding: 8
            }

            Repeater {
                model: vm.devices
                delegate: DeviceTile {
                    required property var modelData
                    iconName: modelData.icon
                    title: modelData.model
                    subtitle: modelData.subtitle
                    Label {
                        visible: modelData.trailing === "approve"
                        text: "approve on device"
                        color: Theme.warning
                        font.pixelSize: 12
                    }
                    M3Button {
                        visible: modelData.trailing === "disconnect"
                        kind: "text"
                        text: "Disconnect"
                        enabled: !vm.busy
                        onClicked: vm.disconnectDevice(modelData.serial)
                    }
                    M3Button {
                        visible: modelData.trailing === "switch"
                        kind: "tonal"
                        text: "Switch to Wi-Fi"
                        enabled: !vm.busy
                        onClicked: vm.switchToWifi(modelData.serial)
                    }
                }
            }

            DeviceTile {
                visible: vm.companionConnected
                iconName: "phonelink"
                title: "Phone (Velomere app)"
                subtitle: vm.companionSubtitle
                M3Button {
                    kind: "text"
                    text: "Disconnect"
                    enabled: !vm.busy
                    onClicked: vm.disconnectCompanion()
                }
            }

            HDivider { Layout.topMargin: 8 }

            SectionHeader { title: "Saved Wi-Fi devices" }

            Label {
                visible: vm.savedDevices.length === 0
                text: "Devices you switch to Wi-Fi are saved here for one-tap reconnect \u2014 even with no app installed on them."
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                Layout.fillWidth: true
            }

            Repeater {
                model: vm.savedDevices
                delegate: DeviceTile {
                    required property var modelData
                    iconName: "wifi"
                    iconColor: Theme.textOnSurface
                    iconOpacity: 0.38
                    title: modelData.label
                    subtitle: modelData.subtitle
                    M3Button {
                        kind: "text"
                        text: "Reconnect"
                        enabled: !vm.busy
                        onClicked: vm.reconnect(modelData.hostPort)
                    }
                    IconButton {
                        iconName: "delete_outline"
                        tip: "Forget"
                        enabled: !vm.busy
                        onClicked: vm.forget(modelData.hostPort)
                    }
                }
            }

            Label {
                visible: vm.hasMessage
                text: vm.message
                color: Theme.error
                font.pixelSize: 14
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                leftPadding: 16
                rightPadding: 16
                topPadding: 16
                bottomPadding: 16
                Layout.fillWidth: true
            }

            M3Button {
                visible: vm.scanning
                kind: "outlined"
                text: "Cancel"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
                onClicked: vm.cancel()
            }
        }
    }
}
