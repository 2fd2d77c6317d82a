import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Velomere

// One row of a pane's listing: checkbox, icon or thumbnail, name, size (and on a wide pane the
// modification time, in aligned columns), copy button, menu. The row's controls take no
// keyboard focus: the listing does, and the menu key opens the row's menu.
Rectangle {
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
    property bool deviceSide
    property string copyLabel
    property string copyIcon
    // Copy and move are not possible now (no phone, or a transfer running), and why.
    property bool transferBlocked
    property string transferBlockedWhy
    // The row keys act on, drawn with the focus indicator while focus came from the keyboard.
    property bool current
    // Aligned Size and Modified columns, as the pane's column header has them.
    property bool details: false
    property int sizeColumnWidth: 88
    property int dateColumnWidth: 148
    // A phone image has a URL once its phone serves thumbnails.
    readonly property bool isImage: !isDir && url.toString() !== ""
                                    && ["jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif"].indexOf(extension) >= 0

    signal activated(int row, int modifiers)
    signal toggled(int row)
    signal action(string what)

    // Opens the context menu from the keyboard, at the row's start.
    function openMenu() { contextMenu.popup(row, 48, row.height / 2) }

    height: 48
    color: selected ? Theme.secondaryContainer : "transparent"

    Accessible.role: Accessible.ListItem
    Accessible.name: row.name + ", " + row.kind + (row.sizeText.length > 0 ? ", " + row.sizeText : "")
    Accessible.selected: row.selected
    Accessible.selectable: true

    Rectangle {
        anchors.fill: parent
        color: Theme.textOnSurface
        opacity: mouse.pressed ? 0.12 : mouse.containsMouse ? 0.06 : 0
    }
    // The Material 3 focus indicator: a 3-unit outline in the secondary colour, inset 2.
    Rectangle {
        visible: row.current
        anchors.fill: parent
        anchors.margins: 2
        color: "transparent"
        border.width: 3
        border.color: Theme.secondary
        radius: 4
        z: 2
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (m) => {
            if (m.button === Qt.RightButton) contextMenu.popup()
            else row.activated(row.index, m.modifiers)
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 8

        CheckBox {
            checked: row.selected
            focusPolicy: Qt.NoFocus
            Material.accent: Theme.primary
            Accessible.name: qsTr("Select %1").arg(row.name)
            onClicked: row.toggled(row.index)
            Layout.preferredWidth: 40
        }
        Item {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Icon {
                anchors.centerIn: parent
                visible: !row.isImage || thumb.status === Image.Error
                name: row.isDir ? "folder" : (row.isImage ? "image" : "insert_drive_file")
                size: 20
                color: row.isDir ? Theme.folder : Theme.textOnSurfaceVariant
            }
            Image {
                id: thumb
                anchors.fill: parent
                visible: false
                source: row.isImage ? row.url : ""
                asynchronous: true
                cache: false
                sourceSize.width: 64
                sourceSize.height: 64
                fillMode: Image.PreserveAspectCrop
            }
            Rectangle {
                id: mask
                anchors.fill: parent
                radius: 3
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                visible: row.isImage && thumb.status === Image.Ready
                source: thumb
                maskSource: mask
            }
        }
        Label {
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            color: Theme.textOnSurface
            font.pixelSize: 14
            Layout.fillWidth: true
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
            onClicked: row.action("copy")
        }
        IconButton {
            iconName: "more_vert"
            tip: qsTr("More")
            focusPolicy: Qt.NoFocus
            Accessible.name: qsTr("More")
            onClicked: rowMenu.popup()
        }
    }

    M3Menu {
        id: rowMenu
        M3MenuItem { text: qsTr("Move (verify + trash original)"); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.action("move") }
        M3MenuItem { text: qsTr("Rename"); iconName: "edit"; onTriggered: row.action("rename") }
        M3MenuItem { text: qsTr("Delete to trash"); iconName: "delete_outline"; onTriggered: row.action("delete") }
    }
    M3Menu {
        id: contextMenu
        M3MenuItem { text: row.copyLabel; iconName: row.copyIcon; enabled: !row.transferBlocked; onTriggered: row.action("copy") }
        M3MenuItem { text: qsTr("Move (verify + trash original)"); iconName: "drive_file_move"; enabled: !row.transferBlocked; onTriggered: row.action("move") }
        M3MenuItem { text: qsTr("Rename"); iconName: "edit"; onTriggered: row.action("rename") }
        M3MenuItem { text: qsTr("Delete to trash"); iconName: "delete_outline"; onTriggered: row.action("delete") }
    }
}
