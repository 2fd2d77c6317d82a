pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// A Material 3 segmented button for one choice among a few: `options` are texts, `current`
// the index of the chosen one. The chosen segment is filled; no check mark is drawn. Each
// segment is a radio button to the keyboard and to screen readers (Tab, Space or Enter).
Rectangle {
    id: control
    property list<string> options: []
    property int current: 0
    signal chosen(int index)

    implicitHeight: Theme.controlHeight
    implicitWidth: row.implicitWidth
    radius: Theme.cornerFull(height)
    color: "transparent"
    border.width: 1
    border.color: Theme.outline

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: control.options
            // Radio buttons that follow `current` rather than toggling themselves.
            delegate: RadioButton {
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
                objectName: "segment" + index
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                checkable: false
                checked: index === control.current
                padding: 0
                indicator: null
                contentItem: Item {}
                background: null
                text: modelData
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onPressAction: clicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: control.chosen(index)
                // The outer ends are round: a pill for the fill, squared off on the inner sides.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: Theme.cornerFull(height)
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
                    visible: segment.index > 0
                    width: 1
                    height: parent.height
                    color: Theme.outline
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    radius: segment.first || segment.last ? height / 2 : 0
                    color: Theme.textOnSurface
                    opacity: segment.pressed ? 0.12 : (segment.hovered || segment.visualFocus) ? 0.08 : 0
                }
                FocusRing {
                    visible: segment.visualFocus
                    inside: true
                    controlRadius: segment.first || segment.last ? height / 2 : 0
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: segment.modelData
                    font: Theme.labelLarge
                    color: segment.index === control.current ? Theme.textOnSecondaryContainer
                                                     : Theme.textOnSurface
                }
            }
        }
    }
}
