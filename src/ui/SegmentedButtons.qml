import QtQuick
import QtQuick.Layouts
import Velomere

// A Material 3 segmented button for one choice among a few: `options` are texts, `current`
// the index of the chosen one. The chosen segment is filled; no check mark is drawn.
Rectangle {
    id: control
    property var options: []
    property int current: 0
    signal chosen(int index)

    implicitHeight: 40
    implicitWidth: row.implicitWidth
    radius: height / 2
    color: "transparent"
    border.width: 1
    border.color: Theme.outline

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: control.options
            delegate: Rectangle {
                required property int index
                required property string modelData
                Layout.fillHeight: true
                Layout.fillWidth: true
                implicitWidth: Math.max(96, label.implicitWidth + 48)
                id: segment
                readonly property bool first: index === 0
                readonly property bool last: index === control.options.length - 1
                readonly property color fill: index === control.current ? Theme.secondaryContainer
                                                                        : "transparent"
                color: "transparent"
                // The outer ends are round: a pill for the fill, squared off on the inner sides.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: height / 2
                    color: segment.fill
                    visible: segment.first || segment.last
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 1
                    anchors.bottomMargin: 1
                    anchors.leftMargin: segment.first ? parent.height / 2 : 0
                    anchors.rightMargin: segment.last ? parent.height / 2 : 0
                    color: segment.fill
                }
                Rectangle {
                    visible: index > 0
                    width: 1
                    height: parent.height
                    color: Theme.outline
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: segment.first || segment.last ? height / 2 : 0
                    color: Theme.textOnSurface
                    opacity: mouse.pressed ? 0.12 : mouse.containsMouse ? 0.08 : 0
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: index === control.current ? Theme.textOnSecondaryContainer
                                                     : Theme.textOnSurface
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: control.chosen(index)
                }
            }
        }
    }
}
