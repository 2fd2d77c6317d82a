import QtQuick
import Velomere
import QtQuick.Controls

// A Material 3 standard icon button (40 × 40 state layer) with a tooltip. The tooltip text is
// also its accessible name: the icon alone says nothing to a screen reader.
AbstractButton {
    id: button
    property string iconName
    property string tip
    property real iconSize: 24
    property color iconColor: Theme.textOnSurfaceVariant

    implicitWidth: 40
    implicitHeight: Theme.controlHeight
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: clicked()

    HoverTip {
        target: button
        text: button.tip
        wanted: button.hovered || button.visualFocus
    }

    background: Rectangle {
        radius: Theme.cornerFull(width)
        color: "transparent"
        Rectangle {
            anchors.fill: parent
            radius: Theme.cornerFull(width)
            color: Theme.textOnSurface
            opacity: !button.enabled ? 0 : button.pressed ? 0.12
                   : (button.hovered || button.visualFocus) ? 0.08 : 0
        }
        FocusRing {
            visible: button.visualFocus
            controlRadius: Theme.cornerFull(parent.width)
        }
    }
    contentItem: Icon {
        name: button.iconName
        size: button.iconSize
        color: button.iconColor
        opacity: button.enabled ? 1 : 0.38
    }
}
