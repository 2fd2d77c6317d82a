import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The strip at the bottom while a transfer is shown: its text, speed and time left, the
// progress, and a close button once it has ended.
Rectangle {
    id: bar
    readonly property var t: App.transfers
    implicitHeight: 64
    color: Theme.surfaceContainer
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.outlineVariant
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: bar.t.text
                    elide: Text.ElideRight
                    color: bar.t.failed || bar.t.warning ? Theme.error : Theme.textOnSurface
                    font.pixelSize: 14
                    Layout.fillWidth: true
                }
                Label {
                    visible: bar.t.rateText.length > 0
                    text: bar.t.rateText
                    color: Theme.textOnSurfaceVariant
                    font.pixelSize: 12
                }
            }
            M3ProgressBar {
                Layout.fillWidth: true
                value: bar.t.done ? 1 : bar.t.fraction
                indeterminate: !bar.t.done && bar.t.fraction <= 0
                indicatorColor: bar.t.failed ? Theme.error : Theme.primary
            }
        }
        IconButton {
            visible: bar.t.done
            iconName: "close"
            tip: "Close"
            onClicked: bar.t.clear()
        }
    }
}
