pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// One pane of the browser: a header with the title and tools, the selection's tools in a row
// of their own below it while items are selected, breadcrumb, the filter field, the listing and
// a footer with the counts.
// The listing is the pane's one tab stop and takes the two-pane file manager keys; files and
// folders dropped from the operating system are copied into the pane's folder.
FocusScope {
    id: pane
    property bool deviceSide: false
    property string title
    // What the title names besides the side: the phone shown, on the phone pane.
    property string titleDetail
    // The pane's folder and listing, the window's model and the listing's keys.
    required property PaneController controller
    required property BrowserViewModel browser
    required property PaneKeymap keymap
    // Copy and move need a phone on the other side (while a transfer runs they wait their
    // turn); the reason when not.
    readonly property bool transferBlocked: !browser.hasDevice
    readonly property string transferBlockedWhy: qsTr("Connect a phone first")
    // The phone pane without a phone: its tools, path and counts give way to what to do.
    readonly property bool noPhone: deviceSide && !browser.hasDevice
    // Why there is none (BrowserViewModel.NoPhoneReason): the adb the user chose is missing,
    // no adb was found, the list is still coming, or simply no phone.
    readonly property int noPhoneState: deviceSide ? browser.noPhoneReason
                                                   : BrowserViewModel.PhonePresent
    readonly property string otherSide: deviceSide ? qsTr("computer") : qsTr("device")
    readonly property string copyLabel: qsTr("Copy to %1").arg(otherSide)
    readonly property string copyIcon: deviceSide ? "arrow_back" : "arrow_forward"
    // The window's snack bar host, where the pane's failures are shown.
    required property SnackBarHost snackBars
    // The pane whose listing has (or last had) the focus: keys and the marking follow it.
    property bool active: false
    // Whether the listing's focus came from the keyboard: only then is the focus ring drawn.
    property bool keyboardFocus: false
    // Aligned Size and Modified columns with a header that sorts.
    readonly property bool details: width >= 560
    // The widths of the Size and Modified columns; the Name column takes the rest. The user
    // moves the split between them by the handles of the column titles.
    property int sizeColumnWidth: 88
    property int dateColumnWidth: 148
    property bool filterOpen: false
    readonly property alias listing: listing

    // Asks the browser to put the focus into the other pane (Tab).
    signal switchPane()
    // The listing took the focus: this pane becomes the active one.
    signal focusedList()
    // Asks the browser for the keyboard shortcuts sheet (F1).
    signal showShortcuts()
    // Asks the window to open one of its pages ("wirelessClient"...).
    signal openPage(string name)

    // The height of the footer with its divider, which the window's snack bar keeps clear of.
    readonly property real footerHeight: paneFooter.height + 1
    function focusList(byKeyboard: bool) {
        keyboardFocus = !!byKeyboard
        // Without a phone the keys go to what the empty pane offers instead.
        if (noPhone && noPhoneView.hasAction) {
            noPhoneView.focusAction(byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
            return
        }
        listing.forceActiveFocus()
    }
    function rowPath(row: int): string {
        const item = listing.itemAtIndex(row) as FileRow
        return item ? item.path : ""
    }
    function copyPaths(paths: var, move: bool) {
        pane.browser.transferPaths(deviceSide, paths, move)
    }
    function act(action: string, row: int, path: string, name: string) {
        actOn(action, path, name, false)
    }
    // The same, on all selected rows when `wholeSelection` (the context menu of one of them).
    function actOn(action: string, path: string, name: string, wholeSelection: bool) {
        const paths = controller.actedPaths(path, wholeSelection)
        if (action === "copy") copyPaths(paths, false)
        else if (action === "move") copyPaths(paths, true)
        else if (action === "rename" && paths.length > 1) askBatchRename("{name}")
        else if (action === "rename")
            // The path is fixed now: a refresh before OK may move rows, not the item.
            prompt.ask(qsTr("Rename"), name, function(text) { pane.controller.renamePath(path, text) })
        else if (action === "delete") pane.browser.deleteToTrash(deviceSide, paths)
    }
    // Files dropped from other apps. On a phone reached over adb, app packages (.apk) may be
    // installed instead of copied: the pane asks.
    function dropFiles(urls: var) {
        const apks = urls.filter(u => String(u).toLowerCase().endsWith(".apk"))
        if (!deviceSide || apks.length === 0 || !pane.browser.canInstallApps()) {
            pane.browser.dropUrls(deviceSide, urls)
            return
        }
        apkDialog.urls = urls
        apkDialog.message = apks.length === 1
            ? qsTr("%1 is an Android app. Install it on the phone, or copy the file into this folder?")
              .arg(decodeURIComponent(String(apks[0]).split("/").pop()))
            : qsTr("%1 of these files are Android apps. Install them on the phone, or copy the files into this folder?").arg(apks.length)
        apkDialog.open()
    }
    // The search below this pane's folder (Ctrl+Shift+F); with `text`, searched for at once.
    function openSearch(text: string) {
        searchPopup.open()
        searchField.forceActiveFocus()
        if (text) {
            searchField.text = text
            browser.search(deviceSide, text)
        }
        searchField.selectAll()
    }
    // Enter or a double-click on a file: the system's app for it.
    function openFile(path: string) { pane.browser.openItem(deviceSide, path) }
    // The quick preview of the current file (F3); again, or Esc, closes it.
    function togglePreview() {
        if (preview.opened) { preview.close(); return }
        const item = listing.currentItem as FileRow
        if (item && !item.isDir) preview.show(pane.browser.previewOf(deviceSide, item.path))
    }

    // Rows dragged out of this pane: the ghost follows the pointer over the window and the
    // other pane takes it (copy; Shift held at the drop: move). Out of the window the items go
    // on as the system's drag, to file managers and other apps (a phone's are fetched once
    // the drop reads them).
    function dragRows(path: string, wasSelected: bool, at: point, modifiers: int) {
        if (!ghost.Drag.active) {
            ghost.paths = wasSelected ? controller.selectedPaths() : [path]
            ghost.Drag.active = true
        }
        ghost.move = keymap.dropMoves(modifiers)
        const local = ghost.parent.mapFromItem(null, at.x, at.y)
        ghost.x = local.x
        ghost.y = local.y
        const win = pane.Window.window
        // Qt 6.4's QQuickWindow properties are not final: this function stays interpreted.
        const outside = win && (at.x < 0 || at.y < 0 || at.x >= win.width || at.y >= win.height) // qmllint disable compiler
        if (outside) handRowsToSystem()
    }
    // The rows left the window: the system's drag carries them on.
    function handRowsToSystem() {
        const paths = ghost.paths
        ghost.Drag.cancel()
        ghost.Drag.active = false
        pane.browser.startSystemDrag(deviceSide, paths)
    }
    function dropRows(at: point, modifiers: int) {
        if (!ghost.Drag.active) return
        ghost.move = keymap.dropMoves(modifiers)
        if (at.x >= 0) ghost.Drag.drop()
        else ghost.Drag.cancel()
        ghost.Drag.active = false
    }
    function askNewFolder() {
        prompt.ask(qsTr("New folder"), "", function(text) { pane.controller.newFolder(text) })
    }

    // Opens the batch-rename dialog for the selected entries, with `templ` in its field.
    function askBatchRename(templ: string) {
        batchRename.ask(controller, controller.selectedPaths(), templ)
    }

    function renameByKey() {
        const item = listing.currentItem as FileRow
        if (item) act("rename", listing.currentIndex, item.path, item.name)
    }
    function openFilter() {
        filterOpen = true
        filterField.forceActiveFocus()
        filterField.selectAll()
    }
    function closeFilter() {
        controller.filterText = ""
        filterOpen = false
        focusList(true)
    }
    // A key pressed in the listing or on its current row: the keymap acts, and the pane
    // finishes what needs the window (it, not the row, does: a key may replace the listing,
    // and the row it came from with it). Each pane is one stop of the window's Tab order.
    // Answers whether the key was the pane's (the event is then accepted).
    function listKey(key: int, modifiers: int, text: string): bool {
        const action = keymap.press(key, modifiers, text,
                                    Math.max(1, Math.floor(listing.height / 48) - 1))
        if (action === PaneKeymap.NotOurs) return false
        finishKey(action)
        keyboardFocus = true
        return true
    }
    function finishKey(action: int) {
        if (action === PaneKeymap.OtherPane) pane.switchPane()
        else if (action === PaneKeymap.Shortcuts) pane.showShortcuts()
        else if (action === PaneKeymap.Preview) togglePreview()
        else if (action === PaneKeymap.Rename) renameByKey()
        else if (action === PaneKeymap.NewFolder) askNewFolder()
        else if (action === PaneKeymap.Menu) openMenuByKey()
        else if (action === PaneKeymap.Filter) openFilter()
        else if (action === PaneKeymap.Search) openSearch("")
    }
    function openMenuByKey() {
        const item = listing.currentItem as FileRow
        if (item) item.openMenu()
    }
    onFilterOpenChanged: if (!filterOpen) controller.filterText = ""
    // A filter narrows the folder it was typed in (the controller clears it there too).
    readonly property string folder: controller.path
    onFolderChanged: if (!filterField.activeFocus) filterOpen = false
    Connections {
        target: pane.controller
        function onFailed(text: string) { pane.showFailure(text) }
        function onCurrentRowChanged() { pane.syncCurrent() }
    }
    Connections {
        target: pane.keymap
        function onRefused(text: string) { if (pane.snackBars) pane.snackBars.show(text) }
    }
    // A failure of the pane in plain words; where those stand for the tool's, Details shows
    // the whole text.
    function showFailure(text: string) {
        if (!snackBars) return
        const words = browser.plainWords(text)
        snackBars.showWith(words, words === text ? {}
                           : { action: qsTr("Details"), onAction: function() { failureDetails.show(text) } })
    }
    // The footer's counts: the selection's, else the items shown, and those hidden.
    function footerText(): string {
        const c = pane.controller
        if (c.selectedCount > 0)
            return qsTr("%1 of %2 selected, %3").arg(c.selectedCount).arg(c.shownCount).arg(c.selectedSizeText)
        const items = c.shownCount !== c.totalCount
                      ? qsTr("%1 of %2 items").arg(c.shownCount).arg(c.totalCount)
                      : c.totalCount === 1 ? qsTr("1 item") : qsTr("%1 items").arg(c.totalCount)
        return c.hiddenCount > 0 ? qsTr("%1 (%2 hidden)").arg(items).arg(c.hiddenCount) : items
    }
    function syncCurrent() {
        const row = controller.currentRow
        if (listing.currentIndex !== row) listing.currentIndex = row
        if (row >= 0) listing.positionViewAtIndex(row, ListView.Contain)
    }

    // A column title of the details layout: a click sorts by its key (again: reverses).
    // A handle at the left edge of a column title: dragging it moves the split with the column
    // to its left (`width` of the column on its right grows as it moves left).
    component ColumnSplit: MouseArea {
        id: split
        required property int columnWidth
        property int minimum: 56
        property int maximum: 360
        signal moved(int columnWidth)
        property real pressX: 0
        property int pressWidth: 0
        width: 9
        anchors.top: parent ? parent.top : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        x: -width / 2 - 2
        cursorShape: Qt.SplitHCursor
        preventStealing: true
        Accessible.role: Accessible.Separator
        onPressed: (m) => { pressX = mapToItem(null, m.x, 0).x; pressWidth = columnWidth }
        onPositionChanged: (m) => {
            if (!pressed) return
            const dx = mapToItem(null, m.x, 0).x - pressX
            moved(Math.max(minimum, Math.min(maximum, Math.round(pressWidth - dx))))
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: 16
            color: Theme.outlineVariant
            visible: split.containsMouse || split.pressed
        }
        hoverEnabled: true
    }

    component ColumnHead: Label {
        id: head
        property int key
        property string label
        property PaneController ctl
        text: label + (ctl.sortKey === key ? (ctl.sortAsc ? "  \u2191" : "  \u2193") : "")
        textFormat: Text.PlainText
        font: Theme.labelMedium
        color: ctl.sortKey === key ? Theme.primary : Theme.textOnSurfaceVariant
        Accessible.role: Accessible.ColumnHeader
        Accessible.name: qsTr("Sort by %1").arg(label)
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: head.ctl.sortBy(head.key)
        }
    }

    Accessible.role: Accessible.Pane
    Accessible.name: title

    // The rows a drag carries, drawn under the pointer above both panes.
    component RowsGhost: Rectangle {
        property var paths: []
        property bool fromDevice: false
        property bool move: false
    }
    RowsGhost {
        id: ghost
        objectName: "rowsGhost"
        // Qt 6.4's QQuickWindow properties are not final: this binding stays interpreted.
        parent: pane.Window.window ? pane.Window.window.contentItem : pane // qmllint disable compiler
        fromDevice: pane.deviceSide
        visible: Drag.active
        z: 100
        width: ghostText.implicitWidth + 24
        height: 32
        radius: Theme.cornerSmall
        color: Theme.primaryContainer
        border.color: Theme.primary
        Drag.keys: ["application/x-velomere-rows"]
        // Qt 6.4's compiler has no bitwise or: this binding stays interpreted.
        Drag.supportedActions: Qt.CopyAction | Qt.MoveAction // qmllint disable compiler
        Drag.hotSpot.x: -12
        Drag.hotSpot.y: -12
        transform: Translate { x: 12; y: 12 }
        Label {
            id: ghostText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: Theme.textOnPrimaryContainer
            font.pixelSize: 13
            // The paths are a JavaScript array, and Qt 6.4 compiles no regular expression: this
            // binding stays interpreted.
            text: ghost.paths.length === 1 ? ghost.paths[0].split(/[\\/]/).filter(s => s.length > 0).pop() || "" // qmllint disable compiler
                                           : qsTr("%1 items").arg(ghost.paths.length)
        }
    }

    // The quick preview of a file: an image, the start of a text, or why there is none.
    Popup {
        id: preview
        objectName: "previewPopup"
        property filePreview info
        readonly property string kind: info.kind
        function show(what: filePreview) { info = what; open() }
        // Qt 6.4's QQuickWindow properties are not final: this binding stays interpreted.
        parent: pane.Window.window ? pane.Window.window.contentItem : pane // qmllint disable compiler
        anchors.centerIn: parent
        width: parent ? Math.min(parent.width - 96, 900) : 600
        height: parent ? Math.min(parent.height - 96, 700) : 480
        modal: true
        focus: true
        padding: Theme.space4
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: Theme.cornerLarge }
        onClosed: pane.focusList(true)
        contentItem: ColumnLayout {
            spacing: Theme.space3
            focus: true
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Space || event.key === Qt.Key_F3 || event.key === Qt.Key_Escape) {
                    preview.close()
                    event.accepted = true
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    preview.close()
                    pane.openFile(preview.info.path)
                    event.accepted = true
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    text: preview.info.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font: Theme.titleMedium
                    color: Theme.textOnSurface
                }
                Label {
                    text: preview.info.sizeText
                    textFormat: Text.PlainText
                    font: Theme.bodySmall
                    color: Theme.textOnSurfaceVariant
                }
                IconButton {
                    iconName: "close"
                    tip: qsTr("Close (Esc)")
                    Accessible.name: tip
                    focusPolicy: Qt.NoFocus
                    onClicked: preview.close()
                }
            }
            Image {
                visible: preview.kind === "image"
                Layout.fillWidth: true
                Layout.fillHeight: true
                source: preview.kind === "image" ? preview.info.url : ""
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                sourceSize.width: 1600
                sourceSize.height: 1600
            }
            ScrollView {
                visible: preview.kind === "text"
                Layout.fillWidth: true
                Layout.fillHeight: true
                TextArea {
                    objectName: "previewText"
                    readOnly: true
                    textFormat: TextEdit.PlainText
                    text: preview.kind === "text" ? preview.info.text : ""
                    font.family: "monospace"
                    font.pixelSize: 13
                    color: Theme.textOnSurface
                    wrapMode: TextEdit.WrapAnywhere
                    background: null
                }
            }
            Label {
                visible: preview.kind === ""
                Layout.fillWidth: true
                Layout.fillHeight: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: preview.info.note
                color: Theme.textOnSurfaceVariant
                font: Theme.bodyMedium
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                textFormat: Text.PlainText
                text: qsTr("F3, Space or Esc closes · Enter opens it in its app")
                color: Theme.textOnSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }

    M3Dialog {
        id: apkDialog
        objectName: "apkDialog"
        property var urls: []
        // The apps are installed; whatever else was dropped with them is copied as usual.
        function install() {
            close()
            pane.browser.installApks(urls)
            const rest = urls.filter(u => !String(u).toLowerCase().endsWith(".apk"))
            if (rest.length > 0) pane.browser.dropUrls(true, rest)
        }
        headline: qsTr("Install or copy?")
        buttons: [
            M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: apkDialog.close() },
            M3Button {
                kind: "text"
                text: qsTr("Copy")
                onClicked: { apkDialog.close(); pane.browser.dropUrls(true, apkDialog.urls) }
            },
            M3Button {
                kind: "filled"
                text: qsTr("Install")
                onClicked: apkDialog.install()
            }
        ]
    }

    // Names holding a text, anywhere below the folder; a result opens its folder with it
    // current.
    Popup {
        id: searchPopup
        objectName: "searchPopup"
        // Qt 6.4's QQuickWindow properties are not final: this binding stays interpreted.
        parent: pane.Window.window ? pane.Window.window.contentItem : pane // qmllint disable compiler
        anchors.centerIn: parent
        width: parent ? Math.min(parent.width - 96, 720) : 600
        height: parent ? Math.min(parent.height - 96, 640) : 480
        modal: true
        focus: true
        padding: Theme.space4
        background: Rectangle { color: Theme.surfaceContainerHigh; radius: Theme.cornerLarge }
        onClosed: { pane.browser.cancelSearch(); pane.focusList(true) }
        function show(row: int) {
            if (row < 0 || row >= pane.browser.searchResults.length) return
            const hit = pane.browser.searchHitAt(row)
            close()
            pane.controller.openAt(hit.folder, hit.path)
        }
        contentItem: ColumnLayout { // qmllint disable deferred-property-id
            spacing: Theme.space2
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: qsTr("Search below %1").arg(pane.controller.path)
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                    font: Theme.titleMedium
                    color: Theme.textOnSurface
                }
                // Ends the search (as Esc does): a running one is stopped.
                IconButton {
                    objectName: "searchClose"
                    iconName: "close"
                    tip: qsTr("End the search (Esc)")
                    Accessible.name: tip
                    focusPolicy: Qt.NoFocus
                    onClicked: searchPopup.close()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                M3TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    label: qsTr("Part of a name")
                    Accessible.name: qsTr("Search for names")
                    onAccepted: pane.browser.search(pane.deviceSide, text)
                    Keys.onDownPressed: { results.forceActiveFocus(); results.currentIndex = 0 }
                }
                M3Button {
                    text: pane.browser.searching ? qsTr("Stop") : qsTr("Search")
                    kind: pane.browser.searching ? "text" : "filled"
                    onClicked: pane.browser.searching ? pane.browser.cancelSearch()
                                                     : pane.browser.search(pane.deviceSide, searchField.text)
                }
            }
            M3ProgressBar {
                Layout.fillWidth: true
                implicitHeight: 4
                indeterminate: true
                visible: pane.browser.searching
            }
            Label {
                objectName: "searchStatus"
                Layout.fillWidth: true
                text: pane.browser.searchStatus
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font: Theme.bodySmall
                color: Theme.textOnSurfaceVariant
            }
            ListView {
                id: results
                objectName: "searchResults"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: pane.browser.searchResults
                currentIndex: -1
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Search results")
                Keys.onReturnPressed: searchPopup.show(currentIndex)
                Keys.onEnterPressed: searchPopup.show(currentIndex)
                delegate: ListItem {
                    required property int index
                    required property searchHit modelData
                    width: ListView.view.width
                    dense: true
                    headline: modelData.name
                    supportingText: modelData.folder
                    trailingText: modelData.sizeText
                    headlineElide: Text.ElideMiddle
                    headlineTip: true
                    clickable: true
                    iconName: Icons.forFile(modelData.name, modelData.isDir)
                    iconColor: modelData.isDir ? Theme.folder : Theme.textOnSurfaceVariant
                    highlighted: ListView.isCurrentItem
                    // A click picks the result; a double-click or Enter opens its folder.
                    onClicked: results.currentIndex = index
                    onDoubleClicked: searchPopup.show(index)
                    Keys.onReturnPressed: searchPopup.show(index)
                    Keys.onEnterPressed: searchPopup.show(index)
                }
            }
        }
    }

    TextPrompt { id: prompt }
    FailureDetails { id: failureDetails }
    BatchRenameDialog { id: batchRename }

    // A press anywhere in the pane, with either button, makes it the active one (its listing
    // takes the keys, unless a control in the pane has them) and goes on to what lies under
    // the pointer. A screen reader meets it as the pane, by the pane's title.
    MouseArea {
        anchors.fill: parent
        z: 1
        // Qt 6.4's compiler has no bitwise or: this binding stays interpreted.
        acceptedButtons: Qt.LeftButton | Qt.RightButton // qmllint disable compiler
        onPressed: (m) => {
            if (!pane.activeFocus) pane.focusList(false)
            m.accepted = false
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: the title and tools, always there (the selection's tools take a row of their
        // own below it).
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 48

            Rectangle {
                anchors.fill: parent
                color: pane.active ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                                   : "transparent"
                Rectangle {
                    visible: pane.active
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 3
                    color: Theme.primary
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.space4
                    anchors.rightMargin: Theme.space1
                    spacing: 0
                    Label {
                        text: pane.title
                        textFormat: Text.PlainText
                        font: Theme.titleMedium
                        color: pane.active ? Theme.primary : Theme.textOnSurface
                        Layout.fillWidth: pane.titleDetail.length === 0
                    }
                    Label {
                        objectName: pane.deviceSide ? "phoneTitleDetail" : ""
                        visible: pane.titleDetail.length > 0
                        text: "\u00B7 " + pane.titleDetail
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: Theme.textOnSurfaceVariant
                        elide: Text.ElideRight
                        Layout.leftMargin: Theme.space2
                        Layout.fillWidth: true
                    }
                    RowLayout {
                    visible: !pane.noPhone
                    spacing: 0
                    IconButton {
                        iconName: "filter_list"
                        tip: qsTr("Filter (Ctrl+F)")
                        Accessible.name: tip
                        onClicked: pane.filterOpen ? pane.closeFilter() : pane.openFilter()
                    }
                    IconButton {
                        iconName: "sort"
                        tip: qsTr("Sort")
                        Accessible.name: tip
                        onClicked: sortMenu.popup()
                        M3Menu {
                            id: sortMenu
                            Repeater {
                                model: [qsTr("Name"), qsTr("Size"), qsTr("Date"), qsTr("Type")]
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
                        tip: qsTr("New folder")
                        Accessible.name: tip
                        onClicked: pane.askNewFolder()
                    }
                    IconButton { iconName: "arrow_upward"; tip: qsTr("Up"); Accessible.name: tip; onClicked: pane.controller.up() }
                    IconButton { iconName: "refresh"; tip: qsTr("Refresh"); Accessible.name: tip; onClicked: pane.controller.reload() }
                    }
                }
            }
        }

        // The selection's tools, in a row of their own below the header: the count, All, the
        // tools, and the × that clears it last. It lies over the path and the column titles
        // instead of pushing the rows down, so that a row never moves from under the pointer
        // between two clicks (or under a rubber band being drawn).
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 0
            z: 2
        Rectangle {
            objectName: "selectionBar"
            visible: pane.controller.selectedCount > 0
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 48
            color: Theme.secondaryContainer
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.space1
                anchors.rightMargin: Theme.space1
                spacing: 0
                Label {
                    text: qsTr("%1 selected").arg(pane.controller.selectedCount)
                    color: Theme.textOnSecondaryContainer
                    font: Theme.titleSmall
                    leftPadding: Theme.space3
                }
                M3Button {
                    kind: "text"
                    text: qsTr("All")
                    Accessible.name: qsTr("Select all")
                    onClicked: pane.controller.selectEverything()
                }
                Item { Layout.fillWidth: true }
                TransferButton {
                    iconName: pane.copyIcon
                    label: pane.copyLabel
                    blocked: pane.transferBlocked
                    blockedWhy: pane.transferBlockedWhy
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.copyPaths(pane.browser.selectedPaths(pane.deviceSide), false)
                }
                TransferButton {
                    iconName: "drive_file_move"
                    label: qsTr("Move to %1 (verify + trash original)").arg(pane.otherSide)
                    blocked: pane.transferBlocked
                    blockedWhy: pane.transferBlockedWhy
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.copyPaths(pane.browser.selectedPaths(pane.deviceSide), true)
                }
                IconButton {
                    iconName: "drive_file_rename_outline"
                    tip: qsTr("Batch rename")
                    Accessible.name: tip
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.askBatchRename("{name}")
                }
                IconButton {
                    iconName: "delete_outline"
                    tip: qsTr("Delete to trash")
                    Accessible.name: tip
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.browser.deleteToTrash(pane.deviceSide,
                                                         pane.browser.selectedPaths(pane.deviceSide))
                }
                IconButton {
                    objectName: "clearSelection"
                    iconName: "close"
                    tip: qsTr("Clear selection")
                    Accessible.name: tip
                    iconColor: Theme.textOnSecondaryContainer
                    onClicked: pane.controller.deselectAll()
                }
            }
        }
        }

        // Breadcrumb, scrolled to its end.
        ListView {
            id: crumbs
            visible: !pane.noPhone
            Layout.fillWidth: true
            Layout.preferredHeight: 34
            Layout.leftMargin: Theme.space3
            Layout.rightMargin: Theme.space3
            orientation: ListView.Horizontal
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pane.controller.breadcrumb
            Accessible.name: qsTr("Folder path")
            // Qt 6.4's type description of the Qt object declares callLater a property, not a
            // method; qmllint's "type" warning on these calls is that mistake, and they stay
            // interpreted.
            onCountChanged: Qt.callLater(() => crumbs.positionViewAtEnd()) // qmllint disable type compiler
            onWidthChanged: Qt.callLater(() => crumbs.positionViewAtEnd()) // qmllint disable type compiler
            // Each folder of the path is a link the keyboard reaches too (Tab, then Space or
            // Enter); the focused one scrolls into view.
            delegate: AbstractButton {
                id: crumb
                required property int index
                required property pathCrumb modelData
                objectName: "crumb"
                height: crumbs.height
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                leftPadding: 0
                rightPadding: 0
                Accessible.role: Accessible.Link
                Accessible.name: crumb.modelData.label
                Accessible.onPressAction: clicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onActiveFocusChanged: if (activeFocus) crumbs.positionViewAtIndex(crumb.index, ListView.Contain)
                onClicked: pane.controller.open(crumb.modelData.path)
                HoverHandler { cursorShape: Qt.PointingHandCursor }
                contentItem: Row {
                    Icon {
                        visible: crumb.index > 0
                        name: "chevron_right"
                        size: 16
                        color: Theme.outline
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Label {
                        text: crumb.modelData.label
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: crumb.index === crumbs.count - 1 ? Font.Bold : Font.Normal
                        font.underline: crumb.hovered
                        color: Theme.textOnSurfaceVariant
                        leftPadding: Theme.space1
                        rightPadding: Theme.space1
                        anchors.verticalCenter: parent.verticalCenter
                        FocusRing {
                            visible: crumb.visualFocus
                            controlRadius: Theme.cornerExtraSmall
                        }
                    }
                }
            }
        }

        // The filter: narrows the listing to names holding the text, as it is typed.
        Rectangle {
            visible: pane.filterOpen
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.leftMargin: Theme.space3
            Layout.rightMargin: Theme.space3
            Layout.bottomMargin: 6
            radius: Theme.cornerFull(height)
            color: Theme.surfaceContainerHigh
            border.width: filterField.activeFocus ? 2 : 0
            border.color: Theme.primary
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.space3
                anchors.rightMargin: 0
                spacing: Theme.space1
                Icon { name: "search"; size: 20; color: Theme.textOnSurfaceVariant }
                TextField {
                    id: filterField
                    objectName: "filterField"
                    Layout.fillWidth: true
                    background: null
                    font: Theme.bodyMedium
                    color: Theme.textOnSurface
                    placeholderText: qsTr("Filter by name")
                    placeholderTextColor: Theme.textOnSurfaceVariant
                    selectionColor: Theme.primary
                    selectedTextColor: Theme.textOnPrimary
                    Accessible.name: qsTr("Filter by name")
                    text: pane.controller.filterText
                    onTextEdited: pane.controller.filterText = text
                    Keys.onEscapePressed: pane.closeFilter()
                    Keys.onReturnPressed: pane.focusList(true)
                    Keys.onEnterPressed: pane.focusList(true)
                    Keys.onDownPressed: pane.focusList(true)
                }
                IconButton {
                    iconName: "close"
                    tip: qsTr("Close the filter")
                    Accessible.name: tip
                    focusPolicy: Qt.NoFocus
                    onClicked: pane.closeFilter()
                }
            }
        }

        // Column titles of the details layout.
        Item {
            visible: pane.details && !pane.noPhone
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            RowLayout {
                anchors.fill: parent
                // The row's own margins and leading checkbox and icon, so that the columns align.
                anchors.leftMargin: 4 + 40 + 8 + 32 + 8
                // The row's padding, menu and copy buttons, with the 4-unit gaps of its
                // trailing controls.
                anchors.rightMargin: 4 + 40 + 4 + 40 + 4
                spacing: Theme.space1
                ColumnHead { ctl: pane.controller; key: 0; label: qsTr("Name"); Layout.fillWidth: true }
                ColumnHead {
                    ctl: pane.controller
                    key: 1
                    label: qsTr("Size")
                    horizontalAlignment: Text.AlignRight
                    Layout.preferredWidth: pane.sizeColumnWidth
                    ColumnSplit {
                        objectName: "nameSizeSplit"
                        columnWidth: pane.sizeColumnWidth
                        onMoved: (w) => pane.sizeColumnWidth = w
                    }
                }
                ColumnHead {
                    ctl: pane.controller
                    key: 2
                    label: qsTr("Modified")
                    leftPadding: Theme.space4
                    Layout.preferredWidth: pane.dateColumnWidth
                    ColumnSplit {
                        objectName: "sizeDateSplit"
                        columnWidth: pane.dateColumnWidth
                        minimum: 80
                        onMoved: (w) => pane.dateColumnWidth = w
                    }
                }
            }
        }

        HDivider {}

        // The listing and its states.
        Item {
            id: listArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            DropArea {
                id: dropArea
                objectName: "dropArea"
                anchors.fill: parent
                keys: ["text/uri-list", "application/x-velomere-rows"]
                // Rows of the other pane over this one (none of this pane's own: they are here).
                // (A cast to the ghost's type answers null in Qt 6.4: it is told by its name, and
                // it and the bindings that read it stay interpreted.)
                readonly property var rows: drag.source && drag.source.objectName === "rowsGhost" // qmllint disable compiler
                                            ? drag.source : null
                readonly property bool takesRows: containsDrag && rows !== null
                                                  && rows.fromDevice !== pane.deviceSide // qmllint disable compiler
                onDropped: (drop) => {
                    const source = drop.source && drop.source.objectName === "rowsGhost" ? drop.source : null
                    if (source) {
                        if (source.fromDevice !== pane.deviceSide) {
                            pane.browser.transferPaths(source.fromDevice, source.paths, source.move)
                            drop.accept(source.move ? Qt.MoveAction : Qt.CopyAction)
                        }
                    } else if (drop.hasUrls) {
                        pane.dropFiles(drop.urls)
                        drop.acceptProposedAction()
                    }
                }
            }
            // Where dragged rows land, and what a drop does there.
            Rectangle {
                objectName: "dropIndicator"
                anchors.fill: parent
                z: 2
                visible: dropArea.takesRows
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.06)
                border.color: Theme.primary
                border.width: 2
                radius: Theme.cornerExtraSmall
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: Theme.space4
                    width: dropText.implicitWidth + 32
                    height: 36
                    radius: Theme.cornerFull(height)
                    color: Theme.primary
                    Label {
                        id: dropText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        color: Theme.textOnPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        text: !dropArea.rows ? ""
                              // The ghost is read untyped (see rows): this binding stays interpreted.
                              : (dropArea.rows.move ? qsTr("Move %1 here") : qsTr("Copy %1 here")) // qmllint disable compiler
                                .arg(dropArea.rows.paths.length === 1 ? qsTr("1 item")
                                     : qsTr("%1 items").arg(dropArea.rows.paths.length))
                              + (dropArea.rows.move ? "" : qsTr("  \u00B7  Shift moves"))
                    }
                }
            }

            // A folder whose every item is hidden says so, with the way to show them.
            readonly property bool onlyHidden: !pane.controller.hasError
                                               && pane.controller.filterText.length === 0
                                               && pane.controller.hiddenCount > 0
            Label {
                anchors.centerIn: parent
                width: parent.width - 48
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: !pane.noPhone && listing.count === 0 && !listArea.onlyHidden
                         && (pane.controller.hasError || !pane.controller.loading)
                text: pane.controller.hasError ? pane.controller.error
                      : pane.controller.filterText.length > 0 ? qsTr("No names match the filter")
                      : qsTr("Empty folder \u2014 drop files here")
                textFormat: Text.PlainText
                color: Theme.textOnSurfaceVariant
                font: Theme.bodyMedium
            }
            EmptyState {
                objectName: "onlyHiddenView"
                anchors.centerIn: parent
                visible: !pane.noPhone && listing.count === 0 && listArea.onlyHidden
                         && !pane.controller.loading
                iconName: "visibility_off"
                headline: qsTr("Only hidden items here")
                text: pane.controller.hiddenCount === 1
                      ? qsTr("This folder holds 1 hidden item (its name begins with \u201C.\u201D).")
                      : qsTr("This folder holds %1 hidden items (their names begin with \u201C.\u201D).")
                            .arg(pane.controller.hiddenCount)
                actionText: qsTr("Show hidden files")
                actionIcon: "visibility"
                onAction: pane.browser.setShowHidden(true)
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: visible
                visible: listing.count === 0 && (pane.noPhoneState === BrowserViewModel.ListComing
                         || (!pane.noPhone && !pane.controller.hasError && pane.controller.loading))
                Material.accent: Theme.primary
            }

            ListView {
                id: listing
                objectName: pane.deviceSide ? "phoneList" : "computerList"
                anchors.fill: parent
                clip: true
                focus: true
                activeFocusOnTab: true
                model: pane.controller.entries
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                highlightMoveDuration: 0
                keyNavigationEnabled: false
                ScrollBar.vertical: ScrollBar {}
                currentIndex: -1
                Accessible.role: Accessible.List
                Accessible.name: pane.deviceSide ? qsTr("Phone files") : qsTr("Computer files")

                Component.onCompleted: pane.syncCurrent()
                // The model's reset after a new listing moves the view's own index; the
                // controller's row is the one that counts.
                // (callLater is a method; Qt 6.4's description of Qt says otherwise, see above.)
                onCountChanged: Qt.callLater(pane.syncCurrent) // qmllint disable type compiler
                onActiveFocusChanged: if (activeFocus) pane.focusedList()

                Keys.onPressed: (event) => { if (pane.listKey(event.key, event.modifiers, event.text)) event.accepted = true }

                delegate: FileRow {
                    width: listing.width
                    // The list view hands its focus to the current row; the row's own button
                    // keys (Space, Enter) must not act before the pane's.
                    Keys.onPressed: (event) => { if (pane.listKey(event.key, event.modifiers, event.text)) event.accepted = true }
                    deviceSide: pane.deviceSide
                    copyLabel: pane.copyLabel
                    copyIcon: pane.copyIcon
                    transferBlocked: pane.transferBlocked
                    transferBlockedWhy: pane.transferBlockedWhy
                    details: pane.details
                    sizeColumnWidth: pane.sizeColumnWidth
                    dateColumnWidth: pane.dateColumnWidth
                    current: ListView.isCurrentItem && listing.activeFocus && pane.keyboardFocus
                    onActivated: (row, modifiers) => {
                        pane.focusList(false)
                        pane.controller.clickRow(row, modifiers)
                    }
                    onSelectionToggled: (row) => pane.controller.toggleRow(row)
                    onRowAction: (what, wholeSelection) => pane.actOn(what, path, name, wholeSelection)
                    selectionCount: pane.controller.selectedCount
                    onOpened: (path) => pane.openFile(path)
                    onDragMoved: (path, wasSelected, at, modifiers) => pane.dragRows(path, wasSelected, at, modifiers)
                    onDragEnded: (at, modifiers) => pane.dropRows(at, modifiers)
                }
            }
            // The empty part of the listing, below its last row: a press there and a drag draw
            // a rubber band that selects the rows it crosses (with Ctrl, on top of the
            // selection); a click there clears the selection.
            MouseArea {
                id: band
                objectName: "bandArea"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.max(0, parent.height - Math.max(0, listing.contentHeight - listing.contentY))
                visible: !pane.noPhone
                preventStealing: true
                Accessible.name: qsTr("Select the rows a dragged rectangle crosses")
                property point from
                property point to
                property bool drawing: false
                property var base: []
                readonly property real rowHeight: listing.count > 0 ? listing.contentHeight / listing.count : 48
                // The row at a height of the listing; past the last row, the count.
                function rowAt(y: real): int {
                    return Math.max(0, Math.min(listing.count, Math.floor((y + listing.contentY) / rowHeight)))
                }
                function select() {
                    const top = rowAt(Math.min(from.y, to.y))
                    const bottom = Math.min(listing.count - 1, rowAt(Math.max(from.y, to.y)))
                    pane.controller.selectBand(base, top <= bottom ? top : -1, top <= bottom ? bottom : -1)
                }
                onPressed: (m) => {
                    pane.focusList(false)
                    base = (m.modifiers & Qt.ControlModifier) ? pane.controller.selectedPaths() : []
                    from = mapToItem(listing, m.x, m.y)
                    to = from
                    drawing = false
                }
                onPositionChanged: (m) => {
                    to = mapToItem(listing, m.x, m.y)
                    if (!drawing && Math.abs(to.x - from.x) + Math.abs(to.y - from.y) < 6) return
                    drawing = true
                    select()
                }
                onReleased: (m) => {
                    if (!drawing && !(m.modifiers & Qt.ControlModifier)) pane.controller.deselectAll()
                    drawing = false
                }
            }
            // A phone file on its way to be opened: its progress, and Cancel.
            Rectangle {
                objectName: "phoneWorkStrip"
                visible: pane.deviceSide && pane.browser.phoneWork.length > 0
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: Theme.space2
                z: 3
                height: 48
                radius: Theme.cornerSmall
                color: Theme.surfaceContainerHigh
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: Theme.space4
                    anchors.rightMargin: Theme.space1
                    spacing: Theme.space3
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.space1
                        Label {
                            Layout.fillWidth: true
                            elide: Text.ElideMiddle
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: Theme.textOnSurface
                            text: pane.browser.phoneWork
                                  + (pane.browser.phoneWorkFraction >= 0
                                     ? "  " + Math.round(pane.browser.phoneWorkFraction * 100) + "%" : "")
                        }
                        M3ProgressBar {
                            Layout.fillWidth: true
                            implicitHeight: 4
                            indeterminate: pane.browser.phoneWorkFraction < 0
                            value: Math.max(0, pane.browser.phoneWorkFraction)
                        }
                    }
                    M3Button {
                        text: qsTr("Cancel")
                        kind: "text"
                        visible: pane.browser.phoneWorkCancellable
                        onClicked: pane.browser.cancelPhoneWork()
                    }
                }
            }
            Rectangle {
                objectName: "rubberBand"
                visible: band.drawing
                x: Math.min(band.from.x, band.to.x)
                y: Math.min(band.from.y, band.to.y)
                width: Math.abs(band.to.x - band.from.x)
                height: Math.abs(band.to.y - band.from.y)
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
                border.color: Theme.primary
                border.width: 1
            }
            M3ProgressBar {
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                implicitHeight: 2
                indeterminate: true
                visible: pane.controller.loading && listing.count > 0
            }

            // The phone pane without a phone: what to do, with the way to do it. Drawn over the
            // (empty) listing, so that its buttons take the clicks.
            Column {
                id: noPhoneColumn
                anchors.centerIn: parent
                width: parent.width - 48
                spacing: Theme.space3
                visible: pane.noPhone && pane.noPhoneState !== BrowserViewModel.ListComing
                // Without a phone the keymap leaves help (F1) and Tab.
                Keys.onPressed: (event) => { if (pane.listKey(event.key, event.modifiers, event.text)) event.accepted = true }
                EmptyState {
                    id: noPhoneView
                    objectName: pane.deviceSide ? "noPhoneView" : ""
                    readonly property bool hasAction: visible && actionText.length > 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    onActionFocusedChanged: if (actionFocused) pane.focusedList()
                    readonly property bool chosenMissing: pane.noPhoneState === BrowserViewModel.AdbChosenMissing
                    iconName: chosenMissing ? "error_outline"
                              : pane.noPhoneState === BrowserViewModel.AdbMissing ? "build"
                              : pane.noPhoneState === BrowserViewModel.PhoneNotAllowed ? "lock_open" : "usb"
                    headline: chosenMissing ? qsTr("The adb you chose is missing")
                              : pane.noPhoneState === BrowserViewModel.AdbMissing ? qsTr("Install platform tools")
                              : qsTr("No authorized device connected")
                    // The device list's own words, which name the chosen path.
                    text: chosenMissing ? pane.browser.deviceError
                          : pane.noPhoneState === BrowserViewModel.AdbMissing
                          ? qsTr("Velomere reaches a phone over USB through Android's adb tool, which this computer does not have yet. Install it here, or connect without a cable through Wi-Fi Connect and the Velomere app on the phone.")
                          : pane.noPhoneState === BrowserViewModel.PhoneNotAllowed
                          ? qsTr("Unlock the phone and tap Allow when it asks whether to allow USB debugging from this computer.")
                          : qsTr("On the phone, turn on USB debugging: Settings › About phone, tap Build number seven times, then Developer options › USB debugging. Connect the cable and allow this computer when the phone asks. No cable? Use Wi-Fi Connect.")
                    actionText: chosenMissing ? qsTr("Clear choice")
                                : pane.noPhoneState === BrowserViewModel.AdbMissing ? qsTr("Install platform tools")
                                : pane.noPhoneState === BrowserViewModel.PhoneNotAllowed ? "" : qsTr("Wi-Fi Connect")
                    actionIcon: chosenMissing ? "autorenew"
                                : pane.noPhoneState === BrowserViewModel.AdbMissing ? "download" : "phonelink_ring"
                    secondaryText: chosenMissing ? qsTr("Download platform tools")
                                   : pane.noPhoneState === BrowserViewModel.AdbMissing ? qsTr("Wi-Fi Connect") : ""
                    enabled: !(installer.tools && installer.tools.busy)
                    // Clearing the choice makes adb be looked for again; the new adb service
                    // rebuilds the phone list, and this pane follows what it finds.
                    onAction: {
                        if (chosenMissing) installer.tools.useAutoDetect()
                        else if (pane.noPhoneState === BrowserViewModel.AdbMissing) installer.tools.install()
                        else pane.openPage("wirelessClient")
                    }
                    onSecondaryAction: {
                        if (chosenMissing) installer.tools.install()
                        else pane.openPage("wirelessClient")
                    }
                }
                // The platform tools' download, run here with its progress and outcome; once
                // adb is in place the phone list is asked again and this pane moves on.
                Loader {
                    id: installer
                    // Alive while there is no phone, so that an install ends and reports even
                    // when the pane has moved on (adb found, a phone listed) before it did.
                    active: pane.noPhone
                    readonly property SettingsPageModel tools: item as SettingsPageModel
                    // The outcome also goes to the snack bar: on success this pane moves on
                    // at once, and the line under the button goes with it.
                    Connections {
                        target: installer.tools
                        function onStatusMessageChanged() {
                            const model = installer.tools
                            if (!model.busy && model.statusMessage.length > 0 && pane.snackBars)
                                pane.snackBars.show(model.statusMessage)
                        }
                    }
                    source: "PlatformToolsInstaller.qml"
                }
                M3ProgressBar {
                    visible: installer.tools !== null && installer.tools.busy
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, 320)
                    indeterminate: installer.tools !== null && installer.tools.progress < 0
                    value: installer.tools !== null ? Math.max(0, installer.tools.progress) : 0
                }
                Label {
                    objectName: "installStatus"
                    visible: text.length > 0 && (pane.noPhoneState === BrowserViewModel.AdbMissing || noPhoneView.chosenMissing)
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: installer.tools !== null ? installer.tools.statusMessage : ""
                    color: text.startsWith("Install failed") ? Theme.error : Theme.textOnSurfaceVariant
                    font.pixelSize: 13
                }
            }
        }

        HDivider { visible: !pane.noPhone }

        // Footer: how many items, and the selection's count and size.
        RowLayout {
            id: paneFooter
            visible: !pane.noPhone
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space2
            spacing: Theme.space2
            Label {
                objectName: "footerText"
                Layout.fillWidth: true
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.textOnSurfaceVariant
                text: pane.footerText()
            }
            // The room left on the folder's volume, where the side can tell.
            Label {
                objectName: pane.deviceSide ? "phoneSpace" : "computerSpace"
                visible: text.length > 0
                text: pane.deviceSide ? pane.browser.phoneSpace : pane.browser.computerSpace
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.textOnSurfaceVariant
            }
            Label {
                text: qsTr("Show hidden files")
                font: Theme.bodySmall
                color: Theme.textOnSurfaceVariant
            }
            Switch {
                id: hiddenSwitch
                objectName: "hiddenSwitch"
                checked: pane.controller.showHidden
                focusPolicy: Qt.NoFocus
                Material.accent: Theme.primary
                Accessible.name: qsTr("Show hidden files")
                scale: 0.8
                Layout.preferredHeight: 32
                onToggled: pane.browser.setShowHidden(checked)
            }
        }
    }
}
