import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The trash of both sides, newest first: restore an item, delete it for good, or empty it all.
Page {
    id: page
    property var snackBars
    property var stack
    property string pageName

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: "Trash"
        showBack: true
        onBack: page.stack.pop()
        M3Button {
            visible: vm.count > 0
            kind: "text"
            iconName: "delete_forever"
            text: "Empty"
            onClicked: confirm.ask("Empty trash?", vm.emptyConfirmation(),
                                   function(yes) { if (yes) vm.emptyTrash() })
        }
    }

    TrashPageModel { id: vm }
    Connections {
        target: vm
        function onMessage(text) { if (page.snackBars) page.snackBars.show(text) }
    }
    ConfirmDialog { id: confirm; confirmText: "Delete" }

    // What the trash record had to repair when it was read: said once, above the list.
    Rectangle {
        id: warningBanner
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        visible: vm.warning.length > 0
        height: visible ? warningText.implicitHeight + 24 : 0
        color: Theme.errorContainer
        Label {
            id: warningText
            anchors.fill: parent
            anchors.margins: 12
            text: vm.warning
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textOnErrorContainer
            font.pixelSize: 14
        }
    }

    Label {
        anchors.centerIn: parent
        visible: vm.count === 0
        text: "Trash is empty"
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 16
    }

    ListView {
        id: list
        anchors.fill: parent
        anchors.topMargin: warningBanner.height
        visible: vm.count > 0
        clip: true
        model: vm.items
        ScrollBar.vertical: ScrollBar {}
        delegate: Item {
            id: row
            required property var modelData
            width: list.width
            height: 72

            Rectangle {
                anchors.fill: parent
                color: Theme.textOnSurface
                opacity: rowHover.hovered ? 0.06 : 0
            }
            HoverHandler { id: rowHover }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 12
                spacing: 16
                Icon {
                    name: row.modelData.isDir ? "folder" : "insert_drive_file"
                    color: row.modelData.isDir ? Theme.folder : Theme.textOnSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: row.modelData.name
                        textFormat: Text.PlainText
                        color: Theme.textOnSurface
                        font.pixelSize: 16
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        text: row.modelData.subtitle
                        textFormat: Text.PlainText
                        color: Theme.textOnSurfaceVariant
                        font.pixelSize: 14
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
                // Which phone (or the computer) the item belongs to: a phone item is restored
                // and deleted on its own phone.
                Label {
                    text: row.modelData.owner
                    textFormat: Text.PlainText
                    color: Theme.textOnSurfaceVariant
                    font.pixelSize: 14
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: Math.min(implicitWidth, 220)
                    Layout.maximumWidth: 220
                }
                IconButton {
                    iconName: "restore"
                    tip: "Restore"
                    onClicked: vm.restore(row.modelData.id)
                }
                IconButton {
                    iconName: "delete_forever"
                    tip: "Delete forever"
                    onClicked: {
                        const id = row.modelData.id
                        confirm.ask("Delete forever?", vm.deleteConfirmation(row.modelData.name),
                                    function(yes) { if (yes) vm.deleteForever(id) })
                    }
                }
            }
        }
    }
}
