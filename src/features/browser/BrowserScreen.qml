import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The home screen: the app bar with the ways to the other pages and the phone picker, the
// computer and phone panes side by side, and the transfer bar while a transfer is shown.
Page {
    id: screen
    required property SnackBarHost snackBars
    // The window's model, the two panes' controllers, the transfers and the session's jobs.
    required property BrowserViewModel vm
    required property PaneController computerController
    required property PaneController phoneController
    required property TransferController transfers
    required property JobTracker jobs
    signal openPage(string name)

    background: Rectangle { color: Theme.surface }

    // The pane whose listing has or last had the focus; keys act there.
    property bool deviceActive: false
    // The pane of a side (the screenshot tool uses this too).
    function pane(deviceSide: bool): FilePane { return deviceSide ? phonePane : computerPane }
    // Room the window's snack bar leaves at the bottom: the panes' footers stay usable.
    readonly property real snackClearance: computerPane.footerHeight
    function focusPane(deviceSide: bool, byKeyboard: bool) {
        // Never from under a page that lies over the browser: its fields keep the keys.
        if (screen.StackView.view && screen.StackView.view.currentItem !== screen) return
        pane(deviceSide).focusList(byKeyboard)
    }
    // The keys work from the start, and again when a page over the browser is closed.
    // (Qt 6.4's type description of the Qt object declares callLater a property, not a
    // method; qmllint's "type" warning on this call is that mistake.)
    Component.onCompleted: Qt.callLater(() => screen.focusPane(screen.deviceActive, false)) // qmllint disable type compiler
    StackView.onActivated: focusPane(deviceActive, false)

    ShortcutsSheet { id: shortcuts }
    Shortcut {
        sequence: "F1"
        enabled: screen.StackView.status !== StackView.Inactive
        onActivated: shortcuts.open()
    }

    Connections {
        target: screen.vm
        function onMessage(text: string) { screen.snackBars.show(text) }
        function onFailed(words: string, detail: string) {
            screen.snackBars.showWith(words, { action: qsTr("Details"),
                                               onAction: function() { failureDetails.show(detail) } })
        }
        function onUsbOffer(deviceId: string, text: string) {
            // An offer times out like any message, so it never holds back the ones after it.
            screen.snackBars.showWith(text, { action: qsTr("Make wireless"), durationMs: 6000,
                                          onAction: function() { screen.vm.makeWireless(deviceId) } })
        }
        function onClearMessages() { screen.snackBars.clearAll() }
        // The phone shown changed by itself: never in silence, so that the next copy does
        // not go to a phone the user did not mean.
        function onDeviceNotice(text: string, reconnectId: string) {
            screen.snackBars.showWith(text, reconnectId.length === 0 ? { durationMs: 8000 }
                                  : { action: qsTr("Reconnect"), durationMs: 8000,
                                      onAction: function() { screen.vm.reconnect(reconnectId) } })
        }
    }
    Connections {
        target: screen.vm
        function onMovedToTrash(text: string, ids: var) {
            screen.snackBars.showWith(text, { action: qsTr("Undo"), durationMs: 6000,
                                          onAction: function() { screen.vm.undoTrash(ids) } })
        }
    }

    Connections {
        target: screen.transfers
        function onFinished(text: string, folder: string, onComputer: bool) {
            screen.snackBars.showWith(text, { action: qsTr("Show"), durationMs: 6000,
                                          onAction: function() { screen.transfers.showFolder(folder, onComputer) } })
        }
    }

    ConfirmDialog { id: confirm }
    M3Dialog {
        id: mirrorDialog
        headline: qsTr("Mirror folder")
        message: qsTr("Copies files that are new or changed from one current folder to the other. Nothing is deleted.")
        buttons: [
            M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: mirrorDialog.close() },
            M3Button { kind: "text"; text: qsTr("Phone \u2192 Computer"); onClicked: { mirrorDialog.close(); screen.runMirror(false) } },
            M3Button { kind: "filled"; text: qsTr("Computer \u2192 Phone"); onClicked: { mirrorDialog.close(); screen.runMirror(true) } }
        ]
    }
    function showMirror() {
        if (!vm.hasDevice) { snackBars.show(qsTr("Connect a device first")); return }
        mirrorDialog.open()
    }
    function runMirror(toPhone: bool) {
        const plan = vm.planMirror(toPhone)
        if (plan.count === 0) { snackBars.show(qsTr("Already in sync \u2014 nothing new to copy")); return }
        confirm.confirmText = qsTr("Copy")
        const hidden = plan.hidden > 0
              ? qsTr("\n%1 of them hidden (the name begins with \u201C.\u201D), copied too.").arg(plan.hidden) : ""
        confirm.ask(qsTr("Mirror"), qsTr("Copy %1 new/changed item(s) into:\n%2 ?").arg(plan.count).arg(plan.destination) + hidden,
                    function(yes) { if (yes) screen.vm.startMirror() })
    }

    header: AppBar {
        title: "Velomere"
        bottomHeight: 48
        IconButton { iconName: "refresh"; tip: qsTr("Refresh devices"); onClicked: screen.vm.refreshDevices() }
        IconButton { iconName: "wifi"; tip: qsTr("Wi-Fi via ADB \u2014 no app needed (works on locked work phones/tablets)"); onClicked: screen.openPage("wireless") }
        IconButton { iconName: "phonelink_ring"; tip: qsTr("Wi-Fi via the Velomere app \u2014 no cable, no ADB"); onClicked: screen.openPage("wirelessClient") }
        IconButton { iconName: "sync"; tip: qsTr("Mirror one folder into the other (copy new/changed)"); onClicked: screen.showMirror() }
        IconButton { iconName: "content_copy"; tip: qsTr("Find duplicates (computer folder)"); onClicked: screen.openPage("duplicates") }
        IconButton { iconName: "swap_vert"; tip: qsTr("Transfers"); onClicked: transfersPanel.open() }
        IconButton { iconName: "delete_outline"; tip: qsTr("Trash"); onClicked: screen.openPage("trash") }
        IconButton { iconName: "settings"; tip: qsTr("Settings"); onClicked: screen.openPage("settings") }

        bottomContent: DeviceStrip {
            anchors.fill: parent
            vm: screen.vm
            onOpenPage: (name) => screen.openPage(name)
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        FilePane {
            id: computerPane
            deviceSide: false
            controller: screen.computerController
            browser: screen.vm
            keymap: screen.vm.computerKeys
            title: qsTr("Computer")
            snackBars: screen.snackBars
            active: !screen.deviceActive
            onFocusedList: screen.deviceActive = false
            onSwitchPane: screen.focusPane(true, true)
            onShowShortcuts: shortcuts.open()
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
        }
        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.outlineVariant
        }
        FilePane {
            id: phonePane
            deviceSide: true
            controller: screen.phoneController
            browser: screen.vm
            keymap: screen.vm.phoneKeys
            title: qsTr("Phone")
            titleDetail: screen.vm.shownName
            snackBars: screen.snackBars
            active: screen.deviceActive
            onFocusedList: screen.deviceActive = true
            onSwitchPane: screen.focusPane(false, true)
            onShowShortcuts: shortcuts.open()
            onOpenPage: (name) => screen.openPage(name)
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
        }
    }

    // A batch that ended well is told by the snack bar; the bar stays for what needs a look.
    footer: TransferBar {
        jobs: screen.jobs
        transfers: screen.transfers
        visible: screen.transfers.active && !screen.transfers.succeeded
        onOpenTransfers: transfersPanel.open()
    }
    // The session's copies: running, waiting and ended (the bar and the app bar open it).
    TransfersPanel {
        id: transfersPanel
        jobs: screen.jobs
    }
    // The whole text behind a failure's Details in the snack bar.
    FailureDetails { id: failureDetails }
    function openTransfers() { transfersPanel.open() }
}
