import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// Duplicate files below the computer pane's folder, one card per set of identical files,
// with a button on each copy that sends it to the trash. A scan shows its progress and can be
// cancelled; leaving the page stops it.
Page {
    id: page
    property var snackBars
    property var stack
    property string pageName

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: "Duplicate files"
        showBack: true
        onBack: page.stack.pop()
        IconButton {
            iconName: "refresh"
            tip: "Rescan"
            enabled: !vm.loading
            onClicked: vm.rescan()
        }
    }

    DuplicatesPageModel { id: vm }
    Connections {
        target: vm
        function onMessage(text) { if (page.snackBars) page.snackBars.show(text) }
        function onMovedToTrash(text, ids) {
            if (page.snackBars)
                page.snackBars.show(text, { action: "Undo", durationMs: 6000,
                                            onAction: function() { vm.undoTrash(ids) } })
        }
    }
    Component.onCompleted: vm.rescan()

    ColumnLayout {
        anchors.centerIn: parent
        visible: vm.loading
        spacing: 16
        BusyIndicator {
            running: vm.loading
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Scanning for duplicates\u2026"
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 16
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            // Keeps its line while empty, so that the button below does not jump.
            text: vm.progressText.length > 0 ? vm.progressText : " "
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 14
            Layout.alignment: Qt.AlignHCenter
        }
        M3Button {
            kind: "outlined"
            text: "Cancel"
            Layout.alignment: Qt.AlignHCenter
            onClicked: vm.cancel()
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        visible: !vm.loading && vm.groupCount === 0
        spacing: 16
        Label {
            text: vm.failure.length > 0 ? vm.failure
                : vm.cancelled ? "Scan cancelled"
                : "No duplicate files found \uD83C\uDF89"
            textFormat: Text.PlainText
            color: vm.failure.length > 0 ? Theme.error : Theme.textOnSurfaceVariant
            font.pixelSize: 16
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: page.width - 48
        }
        Label {
            visible: vm.skippedText.length > 0
            text: vm.skippedText
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 14
            Layout.alignment: Qt.AlignHCenter
        }
        M3Button {
            visible: vm.cancelled
            kind: "text"
            text: "Rescan"
            Layout.alignment: Qt.AlignHCenter
            onClicked: vm.rescan()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !vm.loading && vm.groupCount > 0
        spacing: 0
        Label {
            text: vm.summary
            color: Theme.textOnSurface
            font.pixelSize: 16
            font.weight: Font.Medium
            leftPadding: 16
            topPadding: 12
            bottomPadding: vm.skippedText.length > 0 ? 2 : 12
            Layout.fillWidth: true
        }
        Label {
            visible: vm.skippedText.length > 0
            text: vm.skippedText
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 13
            leftPadding: 16
            bottomPadding: 12
            Layout.fillWidth: true
        }
        HDivider {}
        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: vm.groups
            spacing: 12
            topMargin: 12
            bottomMargin: 12
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: card
                required property var modelData
                required property int index
                x: 16
                width: list.width - 32
                height: cardColumn.implicitHeight + 16
                radius: 12
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant

                ColumnLayout {
                    id: cardColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 8
                    spacing: 0
                    Label {
                        text: card.modelData.heading
                        color: Theme.textOnSurface
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        leftPadding: 16
                        topPadding: 4
                        bottomPadding: 4
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: card.modelData.files
                        delegate: RowLayout {
                            id: fileRow
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            Layout.preferredHeight: 52
                            Layout.leftMargin: 16
                            Layout.rightMargin: 8
                            spacing: 12
                            Icon { name: "insert_drive_file"; size: 20 }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    text: fileRow.modelData.name
                                    textFormat: Text.PlainText
                                    color: Theme.textOnSurface
                                    font.pixelSize: 14
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: fileRow.modelData.path
                                    textFormat: Text.PlainText
                                    color: Theme.textOnSurfaceVariant
                                    font.pixelSize: 12
                                    elide: Text.ElideMiddle
                                    maximumLineCount: 1
                                    Layout.fillWidth: true
                                }
                            }
                            IconButton {
                                iconName: "delete_outline"
                                tip: "Delete this copy to trash"
                                onClicked: vm.trashCopy(card.index, fileRow.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
