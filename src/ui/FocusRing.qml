import QtQuick
import Velomere

// Material 3's focus indicator: a 3-unit outline in the secondary colour, 2 units outside the
// control's own shape. Controls show it only when the keyboard brought the focus there
// (visualFocus), never after a click.
Rectangle {
    // The corner radius of the control it surrounds; the ring follows it at its offset.
    property real controlRadius: 0
    // Drawn inside the control's bounds instead, where the outside would be cut off (rows of a
    // clipped list, menu items).
    property bool inside: false
    readonly property real offset: 2
    readonly property real thickness: 3

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: inside ? 0 : -(offset + thickness)
    radius: controlRadius > 0 ? controlRadius + (inside ? 0 : offset + thickness) : 0
    color: "transparent"
    border.width: thickness
    border.color: Theme.secondary
    z: 100
}
