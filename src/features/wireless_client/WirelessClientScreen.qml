pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The Wi-Fi Connect page: connect to the Velomere app on the phone by address and PIN (or find
// it on the network), then browse the phone, download into the Downloads folder and upload files.
Page {
    id: screen
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    // The companion connection the page drives.
    required property WirelessConnectionController wifi

    // Results and failures also go to the snack bar: the status line moves on at once (an
    // upload's result gives way to the new listing).
    Connections {
        target: screen.wifi
        function onReported(text: string) { if (screen.snackBars) screen.snackBars.show(text) }
    }

    // Enter in either field connects, as the button does.
    function submit() {
        if (!wifi.busy) vm.connectToPhone()
    }
    background: Rectangle { color: Theme.surface }

    WirelessClientPageModel {
        id: vm
        onPhonesFound: phonesDialog.open()
    }

    FileDialog {
        id: uploadPicker
        title: qsTr("Upload a file here")
        fileMode: FileDialog.OpenFile
        onAccepted: vm.uploadFile(selectedFile)
    }

    M3Dialog {
        id: phonesDialog
        headline: qsTr("Phones found")
        buttons: [
            M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: phonesDialog.close() }
        ]
        Repeater {
            model: vm.foundOptions
            delegate: ListItem {
                required property int index
                required property string modelData
                objectName: "phoneOption" + index
                clickable: true
                iconName: "smartphone"
                headline: modelData
                Layout.fillWidth: true
                onClicked: {
                    phonesDialog.close()
                    vm.choosePhone(index)
                }
            }
        }
    }

    header: AppBar {
        title: qsTr("Wi-Fi Connect")
        showBack: true
        onBack: screen.stack.pop()
        IconButton {
            visible: screen.wifi.connected
            iconName: "arrow_upward"
            tip: qsTr("Up")
            enabled: !screen.wifi.busy
            onClicked: screen.wifi.up()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "upload_file"
            tip: qsTr("Upload a file here")
            enabled: !screen.wifi.busy
            onClicked: uploadPicker.open()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "refresh"
            tip: qsTr("Refresh")
            enabled: !screen.wifi.busy
            onClicked: screen.wifi.refresh()
        }
        IconButton {
            visible: screen.wifi.connected
            iconName: "link_off"
            tip: qsTr("Disconnect")
            onClicked: screen.wifi.disconnect()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.space4
            Layout.bottomMargin: Theme.space2
            spacing: Theme.space3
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
                    label: qsTr("Phone address (e.g. 192.168.1.50:7321)")
                    text: vm.addressText
                    onTextEdited: vm.addressText = text
                    onAccepted: screen.submit()
                }
                M3TextField {
                    objectName: "pinField"
                    x: addressField.width + fields.gap
                    width: (fields.width - fields.gap) / 3
                    label: qsTr("PIN")
                    text: vm.pinText
                    onTextEdited: vm.pinText = text
                    onAccepted: screen.submit()
                }
            }
            M3Button {
                id: findButton
                objectName: "findButton"
                kind: "outlined"
                iconName: "wifi_find"
                text: qsTr("Find")
                enabled: !screen.wifi.busy
                onClicked: vm.find()
            }
            M3Button {
                id: connectButton
                kind: "filled"
                text: screen.wifi.connected ? qsTr("Reconnect") : qsTr("Connect")
                enabled: !screen.wifi.busy
                onClicked: vm.connectToPhone()
            }
        }

        // Only for an encrypted phone typed by address: "Find" brings the certificate along,
        // and a phone met before is remembered.
        M3TextField {
            objectName: "fingerprintField"
            visible: !screen.wifi.connected
            label: qsTr("Certificate SHA-256 of an encrypted phone (optional)")
            text: vm.fingerprintText
            onTextEdited: vm.fingerprintText = text
            onAccepted: screen.submit()
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space4
            Layout.bottomMargin: Theme.space2
        }

        TextEdit {
            visible: screen.wifi.connected
            text: screen.wifi.path
            readOnly: true
            selectByMouse: true
            color: Theme.textOnSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.textOnPrimary
            font: Theme.bodySmall
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space4
            Layout.bottomMargin: Theme.space2
        }

        // Whether the connection is private: the code the phone shows for its certificate, or
        // the warning for a phone app that speaks only plain HTTP.
        Text {
            objectName: "securityLine"
            visible: screen.wifi.connected
            text: screen.wifi.encrypted
                  ? qsTr("Encrypted \u00B7 verification code %1 \u2014 check that the phone shows the same code").arg(screen.wifi.verificationCode)
                  : qsTr("Not encrypted \u2014 the PIN and the files travel in the clear")
            color: screen.wifi.encrypted ? Theme.textOnSurfaceVariant : Theme.error
            font.pixelSize: Theme.bodySmall.pixelSize
            font.bold: !screen.wifi.encrypted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space4
            Layout.bottomMargin: Theme.space2
        }

        M3ProgressBar {
            visible: screen.wifi.busy
            indeterminate: true
            implicitHeight: 2
            Layout.fillWidth: true
        }

        HDivider {}

        // The ticked rows' tools, in a row of their own: the count, Download, and × last.
        Rectangle {
            objectName: "wifiSelectionBar"
            visible: screen.wifi.connected && screen.wifi.selectedCount > 0
            color: Theme.secondaryContainer
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.rowHeight
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.space4
                anchors.rightMargin: Theme.space1
                spacing: 0
                Label {
                    text: qsTr("%1 selected").arg(screen.wifi.selectedCount)
                    color: Theme.textOnSecondaryContainer
                    font: Theme.labelLarge
                    Layout.fillWidth: true
                }
                M3Button {
                    kind: "text"
                    iconName: "download"
                    text: qsTr("Download to Downloads")
                    enabled: !screen.wifi.busy
                    onClicked: screen.wifi.downloadSelected()
                }
                IconButton {
                    iconName: "close"
                    tip: qsTr("Clear selection")
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: screen.wifi.clearSelection()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                visible: !screen.wifi.connected && !vm.foundNone
                anchors.centerIn: parent
                iconName: "wifi"
                headline: qsTr("Not connected")
                text: qsTr("Enter the address + PIN shown on the phone\u2019s Wi-Fi Server screen, then Connect.")
            }
            EmptyState {
                visible: !screen.wifi.connected && vm.foundNone
                anchors.centerIn: parent
                iconName: "wifi_find"
                headline: qsTr("No phones found")
                text: qsTr("Open the Velomere app's Wi-Fi Server on the phone, on the same Wi-Fi network as this computer.")
                actionText: qsTr("Search again")
                actionIcon: "refresh"
                onAction: vm.find()
            }
            EmptyState {
                visible: screen.wifi.connected && list.count === 0 && !screen.wifi.busy
                anchors.centerIn: parent
                iconName: "folder_open"
                headline: qsTr("Empty folder")
                text: qsTr("Nothing is stored in %1.").arg(screen.wifi.path)
            }

            ListView {
                id: list
                // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
                bottomMargin: screen.snackBars.occupiedHeight // qmllint disable compiler
                visible: screen.wifi.connected
                anchors.fill: parent
                clip: true
                model: screen.wifi.entries
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                // The file list's row design: a tick box, the icon by type (or the picture the
                // model has for an image), the name, its size and date.
                delegate: ListItem {
                    id: row
                    required property int index
                    required property string name
                    required property bool isDir
                    required property string sizeText
                    required property string modifiedText
                    required property bool selected
                    required property url url
                    width: list.width
                    leftPadding: Theme.space1
                    // A folder opens; a file only offers its download.
                    clickable: isDir
                    highlighted: selected
                    iconName: Icons.forFile(name, isDir)
                    iconColor: isDir ? Theme.folder : Theme.textOnSurfaceVariant
                    thumbnail: !isDir && Icons.forFile(name, false) === "image" ? url : ""
                    mediaWidth: 40
                    headline: name
                    headlineTip: true
                    supportingText: sizeText.length > 0 && modifiedText.length > 0
                                    ? sizeText + " \u00B7 " + modifiedText : sizeText + modifiedText
                    onClicked: if (isDir) screen.wifi.openRow(index)
                    leading: CheckBox {
                        checked: row.selected
                        focusPolicy: Qt.NoFocus
                        Material.accent: Theme.primary
                        Accessible.name: qsTr("Select %1").arg(row.name)
                        onClicked: screen.wifi.toggleRow(row.index)
                        Layout.preferredWidth: 40
                    }
                    IconButton {
                        iconName: row.isDir ? "archive" : "download"
                        tip: row.isDir ? qsTr("Download the folder to Downloads")
                                       : qsTr("Download to Downloads")
                        enabled: !screen.wifi.busy
                        onClicked: screen.wifi.downloadRow(row.index)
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
            font: Theme.bodySmall
            Layout.fillWidth: true
            Layout.margins: Theme.space3
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space4
        }
    }
}
