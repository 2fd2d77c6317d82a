import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Wi-Fi Connect page: connect to the Velomere app on the phone by address and PIN (or find
// it on the network), then browse the phone, download into the Downloads folder and upload files.
Page {
    id: screen
    property var snackBars
    property var stack
    property string pageName

    readonly property var wifi: App.wireless
    background: Rectangle { color: Theme.surface }

    WirelessClientPageModel {
        id: vm
        onPhonesFound: phonesDialog.open()
    }

    FileDialog {
        id: uploadPicker
        title: "Upload a file here"
        fileMode: FileDialog.OpenFile
        onAccepted: vm.uploadFile(selectedFile)
    }

    M3Dialog {
        id: phonesDialog
        headline: "Phones found"
        buttons: [
            M3Button { kind: "text"; text: "Cancel"; onClicked: phonesDialog.close() }
        ]
        Repeater {
            model: vm.foundOptions
            delegate: ItemDelegate {
                required property int index
                required property string modelData
                objectName: "phoneOption" + index
                text: modelData
                Layout.fillWidth: true
                onClicked: {
                    phonesDialog.close()
                    vm.choosePhone(index)
                }
            }
        }
    }

    header: AppBar {
        title: "Wi-Fi Connect"
        showBack: true
        onBack: screen.stack.pop()
        IconButton {
            visible: screen.wifi.connected
            iconName: "arrow_upward"
            tip: "Up"
            enabled: !screen.wifi.busy
            onClicked: screen.wifi.up()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "upload_file"
            tip: "Upload a file here"
            enabled: !screen.wifi.busy
            onClicked: uploadPicker.open()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "refresh"
            tip: "Refresh"
            enabled: !screen.wifi.busy
            onClicked: screen.wifi.refresh()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "link_off"
            tip: "Disconnect"
            onClicked: screen.wifi.disconnect()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.bottomMargin: 8
            spacing: 12
            // The two fields share what the buttons leave: two thirds address, one third PIN.
            Item {
                id: fields
                readonly property real gap: 12
                Layout.fillWidth: true
                implicitHeight: addressField.implicitHeight
                M3TextField {
                    id: addressField
                    objectName: "addressField"
                    width: (fields.width - fields.gap) * 2 / 3
                    label: "Phone address (e.g. 192.168.1.50:7321)"
                    text: vm.addressText
                    onTextEdited: vm.addressText = text
                }
                M3TextField {
                    objectName: "pinField"
                    x: addressField.width + fields.gap
                    width: (fields.width - fields.gap) / 3
                    label: "PIN"
                    text: vm.pinText
                    onTextEdited: vm.pinText = text
                }
            }
            M3Button {
                id: findButton
                objectName: "findButton"
                kind: "outlined"
                iconName: "wifi_find"
                text: "Find"
                enabled: !screen.wifi.busy
                onClicked: vm.find()
            }
            M3Button {
                id: connectButton
                kind: "filled"
                text: screen.wifi.connected ? "Reconnect" : "Connect"
                enabled: !screen.wifi.busy
                onClicked: vm.connectToPhone()
            }
        }

        TextEdit {
            visible: screen.wifi.connected
            text: screen.wifi.path
            readOnly: true
            selectByMouse: true
            color: Theme.textOnSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.textOnPrimary
            font.pixelSize: 12
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
        }

        M3ProgressBar {
            visible: screen.wifi.busy
            indeterminate: true
            implicitHeight: 2
            Layout.fillWidth: true
        }

        HDivider {}

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                visible: !screen.wifi.connected
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 720)
                text: "Enter the address + PIN shown on the phone\u2019s Wi-Fi Server screen, then Connect."
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }

            ListView {
                id: list
                visible: screen.wifi.connected
                anchors.fill: parent
                clip: true
                model: screen.wifi.entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: row
                    required property int index
                    required property string name
                    required property bool isDir
                    width: list.width
                    height: 48

                    Rectangle {
                        anchors.fill: parent
                        color: Theme.textOnSurface
                        opacity: !row.isDir ? 0 : rowMouse.pressed ? 0.12 : rowMouse.containsMouse ? 0.06 : 0
                    }
                    MouseArea {
                        id: rowMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: row.isDir ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: if (row.isDir) screen.wifi.openRow(row.index)
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 8
                        spacing: 16
                        Icon {
                            name: row.isDir ? "folder" : "insert_drive_file"
                            color: row.isDir ? Theme.folder : Theme.textOnSurfaceVariant
                            Layout.preferredWidth: 24
                        }
                        Label {
                            text: row.name
                            color: Theme.textOnSurface
                            font.pixelSize: 14
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                        }
                        IconButton {
                            iconName: row.isDir ? "archive" : "download"
                            tip: row.isDir ? "Download the folder to Downloads" : "Download to Downloads"
                            enabled: !screen.wifi.busy
                            onClicked: screen.wifi.downloadRow(row.index)
                        }
                    }
                }
            }
        }

        HDivider { visible: screen.wifi.hasStatus }
        TextEdit {
            visible: screen.wifi.hasStatus
            text: screen.wifi.status
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.textOnSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.textOnPrimary
            font.pixelSize: 12
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.leftMargin: 16
            Layout.rightMargin: 16
        }
    }
}
