import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// One row of an M3Menu: optional leading and trailing icons, the label, a state layer.
MenuItem {
    id: item
    property string iconName
    property string trailingIcon
    implicitHeight: Theme.rowHeight
    leftPadding: Theme.space3
    rightPadding: Theme.space3
    hoverEnabled: true
    Accessible.role: Accessible.MenuItem
    Accessible.name: text
    background: Item {
        Rectangle {
            anchors.fill: parent
            color: Theme.textOnSurface
            opacity: !item.enabled ? 0 : item.down ? 0.12 : item.highlighted || item.hovered ? 0.08 : 0
        }
        FocusRing {
            visible: item.visualFocus
            inside: true
        }
    }
    contentItem: RowLayout {
        spacing: Theme.space3
        opacity: item.enabled ? 1 : 0.38
        Icon {
            visible: item.iconName.length > 0
            name: item.iconName
            size: 20
        }
        Text {
            text: item.text
            color: Theme.textOnSurface
            font: Theme.bodyMedium
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Icon {
            visible: item.trailingIcon.length > 0
            name: item.trailingIcon
            size: 18
        }
    }
    indicator: null
    arrow: null
}
