pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere

// One row of a pane's listing, the shared list item in its dense form: checkbox, icon or
// thumbnail, name, size (and on a wide pane the modification time, in aligned columns), copy
// button, menu. The row's controls take no keyboard focus: the listing does, and the menu key
// opens the row's menu.
ListItem {
    id: row
    required property int index
    required property string name
    required property string path
    required property bool isDir
    required property string sizeText
    required property string extension
    required property bool selected
    required property url url
    required property string modifiedText
    required property string kind
    required property bool deviceSide
    required property string copyLabel
    required property string copyIcon
    // Copy and move are not possible now (no phone, or a transfer running), and why.
    required property bool transferBlocked
    required property string transferBlockedWhy
    // Aligned Size and Modified columns, as the pane's column header has them.
    property bool details: false
    property int sizeColumnWidth: 88
    property int dateColumnWidth: 148
    // A phone image has a URL once its phone serves thumbnails.
    readonly property bool isImage: !isDir && String(url) !== ""
                                    && /^(jpe?g|png|gif|webp|bmp|heic|heif)$/.test(extension)

    // A left click on the row outside its controls, with the keyboard's modifiers.
    signal activated(int row, int modifiers)
    signal selectionToggled(int row)
    signal rowAction(string what)

    // Opens the context menu from the keyboard, at the row's start.
    function openMenu() { showMenu(contextMenu, 48, row.height / 2) }
    // A row's menus are made when one opens and go when it closes: most rows never show one,
    // and a long list shows its first rows sooner without them. The context menu opens at
    // (x, y) of the row; the row menu drops from its button.
    function showMenu(component, x, y) {
        const menu = component.createObject(row) as M3Menu
        if (menu.anchorItem) menu.popup()
        else menu.popup(row, x, y)
    }

    dense: true
    leftPadding: 4
    rightPadding: 4
    headline: name
    // The name takes the width left and ends in "…" where it must; the whole name shows as a
    // tooltip then.
    headlineElide: Text.ElideRight
    headlineTip: true
    iconName: Icons.forFile(name, isDir)
    iconColor: isDir ? Theme.folder : Theme.textOnSurfaceVariant
    thumbnail: isImage ? url : ""
    highlighted: selected

    Accessible.name: row.name + ", " + row.kind + (row.sizeText.length > 0 ? ", " + row.sizeText : "")
    Accessible.selected: row.selected
    Accessible.selectable: true

    // Clicks with their modifiers (Shift and Ctrl select) and the right button's menu: over
    // the row itself, which would otherwise take every left press, and under its content, so
    // that the checkbox and the buttons take their own clicks.
    MouseArea {
        parent: row
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (m) => {
            if (m.button === Qt.RightButton) row.showMenu(contextMenu, m.x, m.y)
            else row.activated(row.index, m.modifiers)
        }
        // The second press of a double-click acts no more: the first one opened the folder or
        // selected the file, and by now another row (of the folder opened) may lie under it.
        onDoubleClicked: {}
    }

    leading: CheckBox {
        checked: row.selected
        focusPolicy: Qt.NoFocus
        Material.accent: Theme.primary
        Accessible.name: qsTr("Select %1").arg(row.name)
        onClicked: row.selectionToggled(row.index)
        Layout.preferredWidth: 40
    }

    Label {
        visible: row.details || row.sizeText.length > 0
        text: row.sizeText
        textFormat: Text.PlainText
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 12
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: row.details ? row.sizeColumnWidth : implicitWidth
    }
    Label {
        visible: row.details
        text: row.modifiedText
        textFormat: Text.PlainText
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 12
        elide: Text.ElideRight
        leftPadding: 16
        Layout.preferredWidth: row.dateColumnWidth
    }
    TransferButton {
        iconName: row.copyIcon
        label: row.copyLabel
        blocked: row.transferBlocked
        blockedWhy: row.transferBlockedWhy
        onClicked: row.rowAction("copy")
    }
    IconButton {
        id: moreButton
        iconName: "more_vert"
        tip: qsTr("More")
        focusPolicy: Qt.NoFocus
        Accessible.name: qsTr("More")
        onClicked: row.showMenu(rowMenu, 0, 0)
    }

    Component {
        id: rowMenu
        M3Menu {
            anchorItem: moreButton
            onClosed: destroy()
            M3MenuItem { text: qsTr("Move (verify + trash original)"); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.rowAction("move") }
            M3MenuItem { text: qsTr("Rename"); iconName: "edit"; onTriggered: row.rowAction("rename") }
            M3MenuItem { text: qsTr("Delete to trash"); iconName: "delete_outline"; onTriggered: row.rowAction("delete") }
        }
    }
    Component {
        id: contextMenu
        M3Menu {
            // Made in the row, which is a button itself: it opens where it is asked to.
            anchorItem: null
            onClosed: destroy()
            M3MenuItem { text: row.copyLabel; iconName: row.copyIcon; enabled: !row.transferBlocked; onTriggered: row.rowAction("copy") }
            M3MenuItem { text: qsTr("Move (verify + trash original)"); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.rowAction("move") }
            M3MenuItem { text: qsTr("Rename"); iconName: "edit"; onTriggered: row.rowAction("rename") }
            M3MenuItem { text: qsTr("Delete to trash"); iconName: "delete_outline"; onTriggered: row.rowAction("delete") }
        }
    }
}
