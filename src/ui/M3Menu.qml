import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Velomere

// A Material 3 menu: a surface container with 4-unit corners, a level-2 shadow and 48-unit
// items, as wide as its widest item (112 to 280 units). A menu that belongs to a button opens
// just below it and never covers it (above it where the window ends below); a context menu
// opens at the pointer; either stays inside the window.
Menu {
    id: menu
    readonly property real minimumWidth: 112
    readonly property real maximumWidth: 280
    // The control the menu drops from; by default the button it is declared in.
    property Item anchorItem: parent as AbstractButton

    function widestItem(): real {
        let widest = 0
        // Qt 6.4's compiler has no block-scoped let and const: this function stays interpreted.
        for (let i = 0; i < count; ++i) { // qmllint disable compiler
            const entry = itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }

    padding: 0
    topPadding: Theme.space2
    bottomPadding: Theme.space2
    implicitWidth: Math.min(maximumWidth, Math.max(minimumWidth, widestItem()))
    // Kept inside the window: the toolkit moves a menu back within 8 units of its edges, and
    // a menu that would run past the bottom opens above its button instead.
    margins: Theme.space2
    onAboutToShow: placeAtAnchor()
    function placeAtAnchor() {
        if (!anchorItem) return
        const below = anchorItem.mapToItem(parent, 0, anchorItem.height)
        // Its height before it is laid out: the items' own and the paddings.
        let tall = topPadding + bottomPadding
        // Qt 6.4's compiler has no block-scoped let and const: this function stays interpreted.
        for (let i = 0; i < count; ++i) { // qmllint disable compiler
            const entry = itemAt(i)
            if (entry) tall += entry.implicitHeight
        }
        const bottom = anchorItem.mapToItem(null, 0, anchorItem.height).y + tall
        x = below.x
        y = bottom <= anchorItem.Window.height - margins
            ? below.y : anchorItem.mapToItem(parent, 0, 0).y - tall
    }

    background: Rectangle {
        implicitWidth: menu.minimumWidth
        radius: Theme.cornerExtraSmall
        color: Theme.surfaceContainer
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: 3
        }
    }
    delegate: M3MenuItem {}
}
