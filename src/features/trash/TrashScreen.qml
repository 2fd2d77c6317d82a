pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The trash of both sides, newest first, in the file list's row design (a picture of an image,
// when it was deleted, its size, where it lived): restore an item or several ticked ones at
// once, delete one for good, or empty it all.
Page {
    id: page
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: qsTr("Trash")
        showBack: true
        onBack: page.stack.pop()
        M3Button {
            objectName: "restoreSelected"
            visible: vm.selectedCount > 0
            kind: "text"
            iconName: "restore"
            text: qsTr("Restore %1").arg(vm.selectedCount)
            onClicked: vm.restoreSelected()
        }
        IconButton {
            visible: vm.selectedCount > 0
            iconName: "close"
            tip: qsTr("Clear selection")
            onClicked: vm.clearSelection()
        }
        M3Button {
            visible: vm.count > 0 && vm.selectedCount === 0
            kind: "text"
            iconName: "select_all"
            text: qsTr("Select all")
            onClicked: vm.selectAll()
        }
        M3Button {
            visible: vm.count > 0
            kind: "text"
            iconName: "delete_forever"
            text: qsTr("Empty")
            onClicked: confirm.ask(qsTr("Empty trash?"), vm.emptyConfirmation(),
                                   function(yes) { if (yes) vm.emptyTrash() })
        }
    }

    TrashPageModel { id: vm }
    Connections {
        target: vm
        function onMessage(text: string) { if (page.snackBars) page.snackBars.show(text) }
    }
    ConfirmDialog { id: confirm; confirmText: qsTr("Delete") }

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
            anchors.margins: Theme.space3
            text: vm.warning
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.textOnErrorContainer
            font: Theme.bodyMedium
        }
    }

    EmptyState {
        anchors.centerIn: parent
        visible: vm.count === 0
        iconName: "delete_outline"
        headline: qsTr("Trash is empty")
        text: qsTr("Items you delete from either side wait here until you restore them or delete them for good.")
    }

    ListView {
        // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
        bottomMargin: page.snackBars.occupiedHeight // qmllint disable compiler
        id: list
        anchors.fill: parent
        anchors.topMargin: warningBanner.height
        visible: vm.count > 0
        clip: true
        model: vm.items
        ScrollBar.vertical: ScrollBar {}
        delegate: ListItem {
            id: row
            required property trashRow modelData
            width: list.width
            leftPadding: Theme.space1
            iconName: Icons.forFile(modelData.name, modelData.isDir)
            iconColor: modelData.isDir ? Theme.folder : Theme.textOnSurfaceVariant
            thumbnail: modelData.thumbnail
            mediaWidth: 40
            highlighted: modelData.selected
            headline: modelData.name
            headlineTip: true
            leading: CheckBox {
                checked: row.modelData.selected
                Material.accent: Theme.primary
                Accessible.name: qsTr("Select %1").arg(row.modelData.name)
                // Qt 6.4's compiler passes no 64-bit integers: the record id goes interpreted.
                onClicked: vm.toggleSelected(row.modelData.id) // qmllint disable compiler
                Layout.preferredWidth: 40
            }
            supportingText: modelData.subtitle
            // Which phone (or the computer) the item belongs to: a phone item is restored
            // and deleted on its own phone.
            trailingText: modelData.owner
            IconButton {
                iconName: "restore"
                tip: qsTr("Restore")
                // Qt 6.4's compiler passes no 64-bit integers: the record id goes interpreted.
                onClicked: vm.restore(row.modelData.id) // qmllint disable compiler
            }
            IconButton {
                iconName: "delete_forever"
                tip: qsTr("Delete forever")
                // The answer's function keeps the row's id; Qt 6.4's compiler makes no such
                // closures: this handler stays interpreted.
                onClicked: { // qmllint disable compiler
                    const id = row.modelData.id
                    confirm.ask(qsTr("Delete forever?"), vm.deleteConfirmation(row.modelData.name),
                                function(yes) { if (yes) vm.deleteForever(id) })
                }
            }
        }
    }
}
