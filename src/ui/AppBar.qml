import QtQuick
import Velomere
import QtQuick.Controls
import QtQuick.Layouts

// A Material 3 top app bar: title on the left, actions on the right, an optional bottom strip.
ToolBar {
    id: bar
    property string title
    property bool showBack: false
    default property alias actions: actionRow.data
    property alias bottomContent: bottomHolder.data
    property real bottomHeight: 0
    signal back()

    height: 64 + bottomHeight
    background: Rectangle { color: Theme.surfaceContainer }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            Layout.leftMargin: bar.showBack ? 4 : 16
            Layout.rightMargin: 8
            spacing: 4
            IconButton {
                visible: bar.showBack
                iconName: "arrow_back"
                tip: qsTr("Back")
                onClicked: bar.back()
            }
            Label {
                text: bar.title
                font.pixelSize: 22
                color: Theme.textOnSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            RowLayout {
                id: actionRow
                spacing: 0
            }
        }
        Item {
            id: bottomHolder
            Layout.fillWidth: true
            Layout.preferredHeight: bar.bottomHeight
            visible: bar.bottomHeight > 0
        }
    }
}
