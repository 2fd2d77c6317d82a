import QtQuick
import Velomere
import QtQuick.Controls
import QtQuick.Controls.Material
import Velomere.Backend

ApplicationWindow {
    id: window
    title: "Velomere"
    width: 1200
    height: 760
    minimumWidth: 720
    minimumHeight: 480
    visible: true

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    color: Theme.surface

    // Opens a page over the browser by name (the screenshot tool uses this too).
    function openPage(name: string) {
        // The Transfers panel lies over the browser rather than being a page of its own.
        if (name === "transfers") { browser.openTransfers(); return }
        const pages = {
            "wireless": "WirelessScreen.qml",
            "wirelessClient": "WirelessClientScreen.qml",
            "duplicates": "DuplicateFinderScreen.qml",
            "trash": "TrashScreen.qml",
            "settings": "SettingsScreen.qml",
            "devices": "DevicesScreen.qml",
        }
        let component = Qt.createComponent(Qt.resolvedUrl(pages[name] || "PlaceholderPage.qml"))
        if (component.status !== Component.Ready)
            component = Qt.createComponent(Qt.resolvedUrl("PlaceholderPage.qml"))
        // Each page takes what every page needs, and the controller of its own that App holds.
        const properties = { snackBars: snackBars, stack: stack, pageName: name }
        if (name === "settings") properties.theme = App.theme
        else if (name === "wirelessClient") properties.wifi = App.wireless
        stack.push(component, properties)
    }

    // Alt+Left or Esc leaves a page over the browser, as its back arrow does. Whatever holds
    // the focus and uses Esc itself (an open menu or dialog) keeps it.
    Shortcut {
        sequences: ["Alt+Left", "Esc"]
        enabled: stack.depth > 1 && !stack.busy
        onActivated: stack.pop()
    }

    StackView {
        id: stack
        objectName: "pageStack"
        anchors.fill: parent
        initialItem: BrowserScreen {
            id: browser
            snackBars: snackBars
            vm: App.browser
            computerController: App.computerPane
            phoneController: App.devicePane
            transfers: App.transfers
            jobs: App.jobs
            onOpenPage: (name) => window.openPage(name)
        }
    }

    // Every copy, move, drop and download asks here before a name is replaced.
    ConflictDialog {
        prompt: App.conflicts
    }

    SnackBarHost {
        id: snackBars
        // Qt 6.4's compiler has no optional chaining (?.): these two bindings stay interpreted.
        readonly property Item pageFooter: (stack.currentItem as Page)?.footer ?? null // qmllint disable compiler
        bottomOffset: (pageFooter && pageFooter.visible ? pageFooter.height : 0)
                      + ((stack.currentItem as BrowserScreen)?.snackClearance ?? 0) // qmllint disable compiler
    }
}
