import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// One two-line row of the Devices page: a leading icon, a title and a subtitle, and the
// row's controls at the end.
Item {
    id: tile
    property string iconName
    property color iconColor: Theme.textOnSurfaceVariant
    property real iconOpacity: 1
    property string title
    property string subtitle
    default property alias trailing: trailingRow.data

    implicitHeight: 72
    Layout.fillWidth: true

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16
        Icon {
            name: tile.iconName
            color: tile.iconColor
            opacity: tile.iconOpacity
            Layout.preferredWidth: 24
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: tile.title
                color: Theme.textOnSurface
                font.pixelSize: 16
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: tile.subtitle
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        RowLayout {
            id: trailingRow
            spacing: 4
        }
    }
}
