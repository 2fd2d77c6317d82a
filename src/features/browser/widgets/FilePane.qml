import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Velomere
import Velomere.Backend

// One pane of the browser: header with the tools, breadcrumb, selection bar and the listing.
// Files and folders dropped from the operating system are copied into the pane's folder.
FocusScope {
    id: pane
    property bool deviceSide: false
    property string title
    readonly property var controller: deviceSide ? App.devicePane : App.computerPane
    readonly property bool transferRunning: App.transfers.busy
    readonly property string otherSide: deviceSide ? "computer" : "device"
    readonly property string copyLabel: "Copy to " + otherSide
    readonly property string copyIcon: deviceSide ? "arrow_back" : "arrow_forward"
    property int anchorRow: -1
    // The window's snack bar host, where the pane's failures are shown.
    property var snackBars: null

    function rowPath(row) { return listing.itemAtIndex(row) ? listing.itemAtIndex(row).path : "" }
    function copyPaths(paths, move) {
        App.browser.transferPaths(deviceSide, paths, move)
    }
    function act(action, row, path, name) {
        if (action === "copy") copyPaths([path], false)
        else if (action === "move") copyPaths([path], true)
        else if (action === "rename")
            // The path is fixed now: a refresh before OK may move rows, not the item.
            prompt.ask("Rename", name, function(text) { pane.controller.renamePath(path, text) })
        else if (action === "delete") App.browser.deleteToTrash(deviceSide, [path])
    }

    // Opens the batch-rename dialog for the selected entries, with `templ` in its field.
    function askBatchRename(templ) {
        batchRename.ask(controller, controller.selectedPaths(), templ)
    }

    TextPrompt { id: prompt }
    BatchRenameDialog { id: batchRename }

    Connections {
        target: pane.controller
        function onFailed(text) { if (pane.snackBars) pane.snackBars.show(text) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: title and tools.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.leftMargin: 16
            Layout.rightMargin: 4
            spacing: 0
            Label {
                text: pane.title
                textFormat: Text.PlainText
                font.pixelSize: 16
                font.weight: Font.Medium
                color: Theme.textOnSurface
                Layout.fillWidth: true
            }
            IconButton {
                iconName: "sort"
                tip: "Sort"
                onClicked: sortMenu.popup()
                M3Menu {
                    id: sortMenu
                    Repeater {
                        model: ["Name", "Size", "Date", "Type"]
                        delegate: M3MenuItem {
                            required property int index
                            required property string modelData
                            text: modelData
                            trailingIcon: pane.controller.sortKey === index
                                          ? (pane.controller.sortAsc ? "arrow_upward" : "arrow_downward") : ""
                            onTriggered: pane.controller.sortBy(index)
                        }
                    }
                }
            }
            IconButton {
                iconName: "create_new_folder"
                tip: "New folder"
                onClicked: prompt.ask("New folder", "", function(text) { pane.controller.newFolder(text) })
            }
            IconButton { iconName: "arrow_upward"; tip: "Up"; onClicked: pane.controller.up() }
            IconButton { iconName: "refresh"; tip: "Refresh"; onClicked: pane.controller.reload() }
        }

        // Breadcrumb, scrolled to its end.
        ListView {
            id: crumbs
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            orientation: ListView.Horizontal
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pane.controller.breadcrumb
            onCountChanged: Qt.callLater(() => crumbs.positionViewAtEnd())
            onWidthChanged: Qt.callLater(() => crumbs.positionViewAtEnd())
            delegate: Row {
                required property int index
                required property var modelData
                height: crumbs.height
                Icon {
                    visible: index > 0
                    name: "chevron_right"
                    size: 16
                    color: Theme.outline
                    anchors.verticalCenter: parent.verticalCenter
                }
                Label {
                    text: modelData.label
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: index === crumbs.count - 1 ? Font.Bold : Font.Normal
                    color: Theme.textOnSurfaceVariant
                    leftPadding: 4
                    rightPadding: 4
                    anchors.verticalCenter: parent.verticalCenter
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: pane.controller.open(modelData.path)
                    }
                }
            }
        }

        // Selection bar.
        Rectangle {
            visible: pane.controller.selectedCount > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            color: Theme.secondaryContainer
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 4
                spacing: 0
                Label {
                    text: pane.controller.selectedCount + " selected"
                    color: Theme.textOnSecondaryContainer
                    font.pixelSize: 14
                    font.weight: Font.Medium
                }
                M3Button {
                    kind: "text"
                    text: "All"
                    onClicked: pane.controller.selectEverything()
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    iconName: pane.copyIcon
                    tip: pane.copyLabel
                    enabled: !pane.transferRunning
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: { pane.copyPaths(App.browser.selectedPaths(pane.deviceSide), false) }
                }
                IconButton {
                    iconName: "drive_file_move"
                    tip: "Move to " + pane.otherSide + " (verify + trash original)"
                    enabled: !pane.transferRunning
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: { pane.copyPaths(App.browser.selectedPaths(pane.deviceSide), true) }
                }
                IconButton {
                    iconName: "drive_file_rename_outline"
                    tip: "Batch rename"
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.askBatchRename("{name}")
                }
                IconButton {
                    iconName: "delete_outline"
                    tip: "Delete to trash"
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: App.browser.deleteToTrash(pane.deviceSide,
                                                         App.browser.selectedPaths(pane.deviceSide))
                }
                IconButton {
                    iconName: "close"
                    tip: "Clear selection"
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.controller.deselectAll()
                }
            }
        }

        HDivider {}

        // The listing and its states.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            DropArea {
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: (drop) => {
                    if (drop.hasUrls) {
                        App.browser.dropUrls(pane.deviceSide, drop.urls)
                        drop.acceptProposedAction()
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: listing.count === 0 && (pane.controller.hasError || !pane.controller.loading)
                text: pane.controller.hasError ? pane.controller.error : "Empty folder \u2014 drop files here"
                textFormat: Text.PlainText
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: listing.count === 0 && !pane.controller.hasError && pane.controller.loading
                Material.accent: Theme.primary
            }

            ListView {
                id: listing
                anchors.fill: parent
                clip: true
                focus: true
                model: pane.controller.entries
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                highlightMoveDuration: 0
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}
                currentIndex: -1

                Keys.onPressed: (event) => {
                    const item = listing.currentItem
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && item) {
                        if (item.isDir) pane.controller.open(item.path)
                        else pane.controller.toggle(item.path)
                    } else if (event.key === Qt.Key_Backspace
                               || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))) {
                        pane.controller.up()
                    } else if (event.key === Qt.Key_F2 && item) {
                        pane.act("rename", listing.currentIndex, item.path, item.name)
                    } else if (event.key === Qt.Key_Delete) {
                        const paths = pane.controller.selectedCount > 0
                                      ? App.browser.selectedPaths(pane.deviceSide)
                                      : (item ? [item.path] : [])
                        if (paths.length > 0) App.browser.deleteToTrash(pane.deviceSide, paths)
                    } else if (event.key === Qt.Key_A && (event.modifiers & Qt.ControlModifier)) {
                        pane.controller.selectEverything()
                    } else if (event.key === Qt.Key_Escape) {
                        pane.controller.deselectAll()
                    } else if (event.key === Qt.Key_F5) {
                        pane.controller.reload()
                    } else {
                        return
                    }
                    event.accepted = true
                }

                delegate: FileRow {
                    width: listing.width
                    deviceSide: pane.deviceSide
                    copyLabel: pane.copyLabel
                    copyIcon: pane.copyIcon
                    transferRunning: pane.transferRunning
                    current: ListView.isCurrentItem && listing.activeFocus
                    onActivated: (row, modifiers) => {
                        listing.forceActiveFocus()
                        listing.currentIndex = row
                        if ((modifiers & Qt.ShiftModifier) && pane.anchorRow >= 0) {
                            pane.controller.selectRange(pane.anchorRow, row)
                        } else if (modifiers & Qt.ControlModifier) {
                            pane.controller.toggle(path)
                            pane.anchorRow = row
                        } else if (isDir) {
                            pane.controller.open(path)
                        } else {
                            pane.controller.toggle(path)
                            pane.anchorRow = row
                        }
                    }
                    onToggled: (row) => { pane.controller.toggle(path); pane.anchorRow = row }
                    onAction: (what) => pane.act(what, index, path, name)
                }
            }
            M3ProgressBar {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                implicitHeight: 2
                indeterminate: true
                visible: pane.controller.loading && listing.count > 0
            }
        }
    }
}
