pragma ComponentBehavior: Bound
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
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: qsTr("Duplicate files")
        showBack: true
        onBack: page.stack.pop()
        IconButton {
            iconName: "refresh"
            tip: qsTr("Rescan")
            enabled: !vm.loading
            onClicked: vm.rescan()
        }
    }

    DuplicatesPageModel { id: vm }
    Connections {
        target: vm
        function onMessage(text: string) { if (page.snackBars) page.snackBars.show(text) }
        function onMovedToTrash(text: string, ids: var) {
            if (page.snackBars)
                page.snackBars.showWith(text, { action: qsTr("Undo"), durationMs: 6000,
                                            onAction: function() { vm.undoTrash(ids) } })
        }
    }
    Component.onCompleted: vm.rescan()

    ColumnLayout {
        anchors.centerIn: parent
        visible: vm.loading
        spacing: Theme.space4
        BusyIndicator {
            running: vm.loading
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: qsTr("Scanning for duplicates\u2026")
            color: Theme.textOnSurfaceVariant
            font: Theme.bodyLarge
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            // Keeps its line while empty, so that the button below does not jump.
            text: vm.progressText.length > 0 ? vm.progressText : " "
            color: Theme.textOnSurfaceVariant
            font: Theme.bodyMedium
            Layout.alignment: Qt.AlignHCenter
        }
        M3Button {
            kind: "outlined"
            text: qsTr("Cancel")
            Layout.alignment: Qt.AlignHCenter
            onClicked: vm.cancel()
        }
    }

    EmptyState {
        anchors.centerIn: parent
        visible: !vm.loading && vm.groupCount === 0
        iconName: vm.failure.length > 0 ? "error_outline" : vm.cancelled ? "block" : "task_alt"
        headline: vm.failure.length > 0 ? qsTr("The scan failed")
                : vm.cancelled ? qsTr("Scan cancelled")
                : qsTr("No duplicate files found \uD83C\uDF89")
        text: vm.failure.length > 0 ? vm.failure
            : vm.skippedText.length > 0 ? vm.skippedText
            : vm.cancelled ? "" : qsTr("Every file below %1 is the only copy of its contents.").arg(vm.root)
        actionText: vm.failure.length > 0 || vm.cancelled ? qsTr("Rescan") : ""
        actionIcon: "refresh"
        onAction: vm.rescan()
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !vm.loading && vm.groupCount > 0
        spacing: 0
        Label {
            text: vm.summary
            color: Theme.textOnSurface
            font: Theme.titleMedium
            leftPadding: Theme.space4
            topPadding: Theme.space3
            bottomPadding: vm.skippedText.length > 0 ? 2 : Theme.space3
            Layout.fillWidth: true
        }
        Label {
            visible: vm.skippedText.length > 0
            text: vm.skippedText
            color: Theme.textOnSurfaceVariant
            font: Theme.bodySmall
            leftPadding: Theme.space4
            bottomPadding: Theme.space3
            Layout.fillWidth: true
        }
        HDivider {}
        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: vm.groups
            spacing: Theme.space3
            topMargin: Theme.space3
            // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
            bottomMargin: Theme.space3 + page.snackBars.occupiedHeight // qmllint disable compiler
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: card
                required property duplicateCard modelData
                required property int index
                x: Theme.space4
                width: list.width - 2 * Theme.space4
                height: cardColumn.implicitHeight + Theme.space4
                radius: Theme.cornerMedium
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant

                ColumnLayout {
                    id: cardColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: Theme.space2
                    spacing: 0
                    Label {
                        text: card.modelData.heading
                        color: Theme.textOnSurface
                        font: Theme.labelLarge
                        leftPadding: Theme.space4
                        topPadding: Theme.space1
                        bottomPadding: Theme.space1
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: card.modelData.files
                        delegate: ListItem {
                            id: fileRow
                            required property duplicateFile modelData
                            required property int index
                            Layout.fillWidth: true
                            iconName: Icons.forFile(modelData.name, false)
                            thumbnail: modelData.thumbnail
                            mediaWidth: 40
                            headline: modelData.name
                            headlineTip: true
                            supportingText: modelData.path
                            IconButton {
                                iconName: "delete_outline"
                                tip: qsTr("Delete this copy to trash")
                                onClicked: vm.trashCopy(card.index, fileRow.index)
                            }
                        }
                    }
                }
            }
        }
    }
}
