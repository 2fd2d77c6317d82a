import QtQuick
import Velomere
import QtQuick.Controls

// A Material 3 standard icon button (40 × 40 state layer) with a tooltip.
AbstractButton {
    id: button
    property string iconName
    property string tip
    property real iconSize: 24
    property color iconColor: Theme.textOnSurfaceVariant

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500

    background: Rectangle {
        radius: width / 2
        color: Theme.textOnSurface
        opacity: !button.enabled ? 0 : button.pressed ? 0.12 : button.hovered ? 0.08 : 0
    }
    contentItem: Icon {
        name: button.iconName
        size: button.iconSize
        color: button.iconColor
        opacity: button.enabled ? 1 : 0.38
    }
}
