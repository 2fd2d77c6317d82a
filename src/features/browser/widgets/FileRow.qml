import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Velomere

// One row of a pane's listing: checkbox, icon or thumbnail, name, size, copy button, menu.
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
    property bool deviceSide
    property string copyLabel
    property string copyIcon
    property bool transferRunning
    property bool current
    // A phone image has a URL once its phone serves thumbnails.
    readonly property bool isImage: !isDir && url.toString() !== ""
                                    && ["jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif"].indexOf(extension) >= 0

    signal activated(int row, int modifiers)
    signal toggled(int row)
    signal action(string what)

    height: 48
    color: selected ? Theme.secondaryContainer : "transparent"

    Rectangle {
        anchors.fill: parent
        color: Theme.textOnSurface
        opacity: mouse.pressed ? 0.12 : mouse.containsMouse ? 0.06 : 0
    }
    Rectangle {
        visible: row.current
        anchors.fill: parent
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        radius: 2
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
            Material.accent: Theme.primary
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
            visible: row.sizeText.length > 0
            text: row.sizeText
            textFormat: Text.PlainText
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 12
        }
        IconButton {
            iconName: row.copyIcon
            tip: row.copyLabel
            enabled: !row.transferRunning
            onClicked: row.action("copy")
        }
        IconButton {
            iconName: "more_vert"
            tip: "More"
            onClicked: rowMenu.popup()
        }
    }

    M3Menu {
        id: rowMenu
        M3MenuItem { text: "Move (verify + trash original)"; iconName: "drive_file_move"; enabled: !row.transferRunning; onTriggered: row.action("move") }
        M3MenuItem { text: "Rename"; iconName: "edit"; onTriggered: row.action("rename") }
        M3MenuItem { text: "Delete to trash"; iconName: "delete_outline"; onTriggered: row.action("delete") }
    }
    M3Menu {
        id: contextMenu
        M3MenuItem { text: row.copyLabel; iconName: row.copyIcon; enabled: !row.transferRunning; onTriggered: row.action("copy") }
        M3MenuItem { text: "Move (verify + trash original)"; iconName: "drive_file_move"; enabled: !row.transferRunning; onTriggered: row.action("move") }
        M3MenuItem { text: "Rename"; iconName: "edit"; onTriggered: row.action("rename") }
        M3MenuItem { text: "Delete to trash"; iconName: "delete_outline"; onTriggered: row.action("delete") }
    }
}
