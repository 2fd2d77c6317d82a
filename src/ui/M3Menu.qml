import QtQuick
import QtQuick.Controls
import Velomere

// A Material 3 menu: a surface container with 4-unit corners and 48-unit items.
Menu {
    id: menu
    padding: 0
    topPadding: 8
    bottomPadding: 8
    implicitWidth: 220
    background: Rectangle {
        implicitWidth: 200
        radius: 4
        color: Theme.surfaceContainer
        border.width: 0
        layer.enabled: false
    }
    delegate: M3MenuItem {}
}
