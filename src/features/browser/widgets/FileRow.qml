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
    // A phone image has a URL once its phone serves thumbnails. (Qt 6.4's compiler has no
    // regular expression literals: this binding stays interpreted.)
    readonly property bool isImage: !isDir && String(url) !== ""
                                    && /^(jpe?g|png|gif|webp|bmp|heic|heif)$/.test(extension) // qmllint disable compiler

    // How many rows are selected: the context menu of a selected row acts on all of them.
    property int selectionCount: 0
    readonly property bool onSelection: selected && selectionCount > 1

    // A left click on the row outside its controls, with the keyboard's modifiers.
    signal activated(int row, int modifiers)
    // A double-click on a file: open it.
    signal opened(string path)
    signal selectionToggled(int row)
    // A menu's choice; `wholeSelection` when it came from the context menu of a row that is
    // one of several selected, and acts on all of them.
    signal rowAction(string what, bool wholeSelection)
    // The row is being dragged with the left button: the pointer is at `scenePos` (window
    // coordinates) with the keyboard's modifiers; then dropped there (or let go outside).
    signal dragMoved(string path, bool wasSelected, point scenePos, int modifiers)
    signal dragEnded(point scenePos, int modifiers)

    // Opens the context menu from the keyboard, at the row's start.
    function openMenu() { showMenu(contextMenu, 48, row.height / 2) }
    // A row's menus are made when one opens and go when it closes: most rows never show one,
    // and a long list shows its first rows sooner without them. The context menu opens at
    // (x, y) of the row; the row menu drops from its button.
    function showMenu(component: Component, x: real, y: real) {
        // Qt 6.4's compiler cannot cast what createObject() answers: this stays interpreted.
        const menu = component.createObject(row) as M3Menu // qmllint disable compiler
        if (menu.anchorItem) menu.popup()
        else menu.popup(row, x, y)
    }

    dense: true
    leftPadding: Theme.space1
    rightPadding: Theme.space1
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
        id: rowMouse
        parent: row
        anchors.fill: parent
        // Qt 6.4's compiler has no bitwise or: this binding stays interpreted.
        acceptedButtons: Qt.LeftButton | Qt.RightButton // qmllint disable compiler
        // A drag of the row is the pane's, not the list's flick.
        preventStealing: true
        property point pressedAt
        property bool dragging: false
        onPressed: (m) => {
            pressedAt = Qt.point(m.x, m.y)
            dragging = false
        }
        onPositionChanged: (m) => {
            if (!(m.buttons & Qt.LeftButton)) return
            if (!dragging && Math.abs(m.x - pressedAt.x) + Math.abs(m.y - pressedAt.y) < 10) return
            dragging = true
            row.dragMoved(row.path, row.selected, mapToItem(null, m.x, m.y), m.modifiers)
        }
        onReleased: (m) => {
            if (dragging) row.dragEnded(mapToItem(null, m.x, m.y), m.modifiers)
        }
        onCanceled: if (dragging) row.dragEnded(Qt.point(-1, -1), 0)
        onClicked: (m) => {
            if (dragging) return
            if (m.button === Qt.RightButton) row.showMenu(contextMenu, m.x, m.y)
            else row.activated(row.index, m.modifiers)
        }
        // The second press of a double-click: the first one opened the folder (by now another
        // row of the folder opened may lie under it) or selected the file, which opens now.
        onDoubleClicked: (m) => {
            if (m.button === Qt.LeftButton && !row.isDir) row.opened(row.path)
        }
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
        font: Theme.bodySmall
        horizontalAlignment: Text.AlignRight
        Layout.preferredWidth: row.details ? row.sizeColumnWidth : implicitWidth
    }
    Label {
        visible: row.details
        text: row.modifiedText
        textFormat: Text.PlainText
        color: Theme.textOnSurfaceVariant
        font: Theme.bodySmall
        elide: Text.ElideRight
        leftPadding: Theme.space4
        Layout.preferredWidth: row.dateColumnWidth
    }
    TransferButton {
        iconName: row.copyIcon
        label: row.copyLabel
        blocked: row.transferBlocked
        blockedWhy: row.transferBlockedWhy
        onClicked: row.rowAction("copy", false)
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
            M3MenuItem { text: qsTr("Move (verify + trash original)"); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.rowAction("move", false) }
            M3MenuItem { text: qsTr("Rename"); iconName: "edit"; onTriggered: row.rowAction("rename", false) }
            M3MenuItem { text: qsTr("Delete to trash"); iconName: "delete_outline"; onTriggered: row.rowAction("delete", false) }
        }
    }
    Component {
        id: contextMenu
        M3Menu {
            id: ctxMenu
            // Made in the row, which is a button itself: it opens where it is asked to.
            anchorItem: null
            onClosed: destroy()
            // On one of several selected rows it acts on all of them, and says how many.
            readonly property bool all: row.onSelection
            readonly property string howMany: qsTr(" (%1 items)").arg(row.selectionCount)
            M3MenuItem { text: row.copyLabel + (ctxMenu.all ? ctxMenu.howMany : ""); iconName: row.copyIcon; enabled: !row.transferBlocked; onTriggered: row.rowAction("copy", row.onSelection) }
            M3MenuItem { text: qsTr("Move (verify + trash original)") + (ctxMenu.all ? ctxMenu.howMany : ""); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.rowAction("move", row.onSelection) }
            M3MenuItem { text: ctxMenu.all ? qsTr("Batch rename") + ctxMenu.howMany : qsTr("Rename"); iconName: "edit"; onTriggered: row.rowAction("rename", row.onSelection) }
            M3MenuItem { text: qsTr("Delete to trash") + (ctxMenu.all ? ctxMenu.howMany : ""); iconName: "delete_outline"; onTriggered: row.rowAction("delete", row.onSelection) }
        }
    }
}
