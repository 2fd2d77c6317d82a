import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The strip at the bottom while a transfer is shown: the session's current job (`jobs`) with
// its status line, bytes done of total (the item's and the batch's), speed and time left, the
// progress, Cancel while it runs, Retry and Details after a failure (Details also behind a
// result's note, such as contents that could not be checked), the way to the Transfers
// panel, and a close button once it has ended. A failure reads in plain words; the bar stops
// where the work stopped, red for a failure and neutral for a cancelled batch.
Rectangle {
    id: bar
    // The session's jobs, whose current one the bar shows, and the transfers it cancels.
    required property JobTracker jobs
    required property TransferController transfers
    readonly property JobView job: jobs.current
    readonly property int waiting: jobs.queuedCount
    signal openTransfers()
    // The failure's whole text, or what the result notes (Details).
    function showDetails() { details.show(job.detail) }
    implicitHeight: 64
    color: Theme.surfaceContainer
    // Raised over the panes it lies on.
    layer.enabled: true
    layer.effect: ElevationEffect { elevation: 2 }
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Theme.outlineVariant
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.space4
        anchors.rightMargin: Theme.space2
        spacing: Theme.space3
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.space2
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "transferStatus"
                    text: bar.job.statusText
                          + (bar.job.running && bar.waiting > 0 ? qsTr("  \u00B7 %1 waiting").arg(bar.waiting) : "")
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    color: bar.job.failed || bar.job.warning ? Theme.error : Theme.textOnSurface
                    font: Theme.bodyMedium
                    Layout.fillWidth: true
                }
                Label {
                    visible: bar.job.figuresText.length > 0
                    text: bar.job.figuresText
                    color: Theme.textOnSurfaceVariant
                    font: Theme.bodySmall
                }
            }
            M3ProgressBar {
                // The batch's share (bytes where their total is known, else items); one that
                // failed or was cancelled stays at what it moved.
                objectName: "transferProgress"
                Layout.fillWidth: true
                value: bar.job.fraction
                indeterminate: bar.job.running && bar.job.fraction <= 0
                indicatorColor: bar.job.failed ? Theme.error
                                : bar.job.cancelled ? Theme.outline : Theme.primary
            }
        }
        M3Button {
            // Stops the running copy and the ones waiting behind it; the Transfers panel
            // cancels one at a time.
            visible: bar.job.running && bar.job.cancellable
            text: qsTr("Cancel")
            kind: "text"
            onClicked: bar.transfers.cancel()
        }
        M3Button {
            // The failure's whole text, the tool's own words included, or the reason behind
            // the result's note.
            objectName: "transferDetails"
            visible: bar.job.detail.length > 0
            text: qsTr("Details")
            kind: "text"
            onClicked: bar.showDetails()
        }
        M3Button {
            visible: bar.job.canRetry
            text: qsTr("Retry")
            kind: "text"
            onClicked: bar.job.act("retry")
        }
        IconButton {
            iconName: "swap_vert"
            tip: qsTr("Transfers")
            onClicked: bar.openTransfers()
        }
        IconButton {
            visible: bar.job.ended && !bar.transfers.busy
            iconName: "close"
            tip: qsTr("Close")
            onClicked: bar.transfers.clear()
        }
    }
    FailureDetails { id: details }
}
