import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The strip at the bottom while a transfer is shown: its text, bytes done of total (the
// item's and the batch's), speed and time left, the progress, Cancel while it runs, Retry after a failure, and a close button once it has ended.
Rectangle {
    id: bar
    readonly property TransferController t: App.transfers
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
                // The batch's share of bytes where its total is known, else the item's; a
                // failed batch stays where it stopped.
                readonly property real share: bar.t.batchFraction >= 0 ? bar.t.batchFraction
                                                                        : bar.t.fraction
                Layout.fillWidth: true
                value: bar.t.done && !bar.t.failed ? 1 : share
                indeterminate: !bar.t.done && share <= 0
                indicatorColor: bar.t.failed ? Theme.error : Theme.primary
            }
        }
        M3Button {
            visible: bar.t.busy
            text: "Cancel"
            kind: "text"
            onClicked: bar.t.cancel()
        }
        M3Button {
            visible: bar.t.canRetry
            text: "Retry"
            kind: "text"
            onClicked: bar.t.retry()
        }
        IconButton {
            visible: bar.t.done && !bar.t.busy
            iconName: "close"
            tip: "Close"
            onClicked: bar.t.clear()
        }
    }
}
