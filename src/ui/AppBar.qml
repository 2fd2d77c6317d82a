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

    height: Theme.appBarHeight + bottomHeight
    background: Rectangle { color: Theme.surfaceContainer }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.appBarHeight
            Layout.leftMargin: bar.showBack ? Theme.space1 : Theme.space4
            Layout.rightMargin: Theme.space2
            spacing: Theme.space1
            IconButton {
                visible: bar.showBack
                iconName: "arrow_back"
                tip: qsTr("Back")
                onClicked: bar.back()
            }
            Label {
                text: bar.title
                font: Theme.titleLarge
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
