pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// The keyboard shortcuts of the file panes (F1), listed as key and what it does.
M3Dialog {
    id: sheet
    headline: qsTr("Keyboard shortcuts")
    width: Math.min(parent ? parent.width - 2 * Theme.space5 : 640, 640)

    readonly property var keys: [
        [qsTr("Tab, Shift+Tab"), qsTr("To the other pane, and on through the window")],
        [qsTr("\u2191 \u2193  PgUp PgDn  Home End"), qsTr("Move through the list")],
        [qsTr("Letters"), qsTr("Jump to the first name starting with them")],
        [qsTr("Enter"), qsTr("Open the folder, or the file in its app")],
        [qsTr("F3"), qsTr("Preview the file (F3, Space or Esc closes it)")],
        [qsTr("Backspace, Alt+\u2191"), qsTr("Go up one folder")],
        [qsTr("Space, Insert"), qsTr("Select or deselect the current item")],
        [qsTr("Ctrl+A"), qsTr("Select all")],
        [qsTr("Esc"), qsTr("Clear the selection")],
        [qsTr("F5"), qsTr("Copy the selection (or the current item) to the other pane; refresh when there is nothing to copy")],
        [qsTr("F6"), qsTr("Move the selection (or the current item) to the other pane")],
        [qsTr("F2, Shift+F6"), qsTr("Rename the current item")],
        [qsTr("F7"), qsTr("New folder")],
        [qsTr("Delete"), qsTr("Move to the trash")],
        [qsTr("Ctrl+C, Ctrl+X, Ctrl+V"), qsTr("Copy or cut, then paste in the other pane (files copied in other apps paste too)")],
        [qsTr("Ctrl+Z"), qsTr("Undo the last delete, rename or move")],
        [qsTr("Menu, Shift+F10"), qsTr("Open the item's menu")],
        [qsTr("Ctrl+F"), qsTr("Filter the list by name (Esc clears it)")],
        [qsTr("Ctrl+Shift+F"), qsTr("Search below this folder (Esc ends it)")],
        [qsTr("Ctrl+H"), qsTr("Show or hide hidden files")],
        [qsTr("Ctrl+R"), qsTr("Refresh")],
        [qsTr("F1"), qsTr("This list")]
    ]

    GridLayout {
        columns: 2
        columnSpacing: Theme.space5
        rowSpacing: Theme.space2
        Layout.fillWidth: true
        Repeater {
            // `keys` is a constant JavaScript array, read as it comes.
            model: sheet.keys.length * 2 // qmllint disable compiler
            delegate: Label {
                required property int index
                readonly property bool isKey: index % 2 === 0
                text: sheet.keys[Math.floor(index / 2)][isKey ? 0 : 1]
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodyMedium.pixelSize
                font.weight: isKey ? Font.Medium : Font.Normal
                color: isKey ? Theme.textOnSurface : Theme.textOnSurfaceVariant
                wrapMode: isKey ? Text.NoWrap : Text.Wrap
                Layout.fillWidth: !isKey
                Layout.alignment: Qt.AlignTop
                Accessible.name: text
            }
        }
    }
    buttons: [
        M3Button {
            kind: "text"
            text: qsTr("Close")
            Accessible.name: text
            onClicked: sheet.close()
        }
    ]
}
