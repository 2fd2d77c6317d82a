pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The long work of this session, from the right edge: what runs, what waits its turn and what
// ended, each with its figures or its result, Cancel (or Drop, for one that waits) and the
// result's actions (Show, Retry, Undo; Resume and Discard on a stopped copy that kept the part
// of a file it was copying).
Drawer {
    id: panel
    required property JobTracker jobs
    edge: Qt.RightEdge
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    height: parent ? parent.height : 600

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, Theme.dark ? 0.6 : 0.32)
    }
    background: Rectangle {
        color: Theme.surfaceContainerLow
        layer.enabled: true
        layer.effect: ElevationEffect { elevation: 1 }
    }

    function actionLabel(action: string): string {
        if (action === "show") return qsTr("Show")
        if (action === "retry") return qsTr("Retry")
        if (action === "undo") return qsTr("Undo")
        if (action === "resume") return qsTr("Resume")
        if (action === "discard") return qsTr("Discard")
        return action
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            Layout.leftMargin: Theme.space5
            Layout.rightMargin: Theme.space2
            Label {
                text: qsTr("Transfers")
                font: Theme.titleLarge
                color: Theme.textOnSurface
                Layout.fillWidth: true
            }
            M3Button {
                kind: "text"
                text: qsTr("Clear finished")
                visible: panel.jobs.count > panel.jobs.activeCount
                onClicked: panel.jobs.clearEnded()
            }
            IconButton {
                iconName: "close"
                tip: qsTr("Close the transfers")
                onClicked: panel.close()
            }
        }
        Label {
            visible: panel.jobs.count === 0
            text: qsTr("Nothing copied yet in this session")
            color: Theme.textOnSurfaceVariant
            font: Theme.bodyMedium
            Layout.leftMargin: Theme.space5
            Layout.topMargin: Theme.space2
        }
        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.jobs
            spacing: Theme.space1
            delegate: Rectangle {
                id: row
                required property int index
                required property string title
                required property string status
                required property string detail
                required property string figures
                required property real fraction
                required property int jobState
                required property bool warning
                required property bool cancellable
                required property bool droppable
                required property list<string> actions
                readonly property bool active: jobState === JobTracker.Running
                                                || jobState === JobTracker.Asking
                width: ListView.view.width
                implicitHeight: content.implicitHeight + 24
                color: "transparent"
                ColumnLayout {
                    id: content
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: Theme.space5
                    anchors.rightMargin: Theme.space4
                    spacing: Theme.space1
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.space2
                        Icon {
                            name: row.jobState === JobTracker.Done ? (row.warning ? "warning" : "check_circle")
                                : row.jobState === JobTracker.Failed ? "error"
                                : row.jobState === JobTracker.Cancelled ? "cancel"
                                : row.jobState === JobTracker.Queued ? "schedule" : "sync"
                            color: row.jobState === JobTracker.Failed || row.warning ? Theme.error
                                 : row.jobState === JobTracker.Done ? Theme.primary : Theme.textOnSurfaceVariant
                            size: 20
                        }
                        Label {
                            text: row.title
                            font: Theme.titleSmall
                            color: Theme.textOnSurface
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Label {
                        text: row.status
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        font.pixelSize: 13
                        color: row.jobState === JobTracker.Failed || row.warning ? Theme.error
                                                                       : Theme.textOnSurfaceVariant
                        Layout.fillWidth: true
                        Layout.leftMargin: 28
                    }
                    M3ProgressBar {
                        visible: row.active
                        value: Math.max(row.fraction, 0)
                        indeterminate: row.fraction <= 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 28
                        Layout.topMargin: Theme.space1
                    }
                    Label {
                        visible: row.figures.length > 0
                        text: row.figures
                        font: Theme.bodySmall
                        color: Theme.textOnSurfaceVariant
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.leftMargin: 28
                    }
                    RowLayout {
                        visible: row.cancellable || row.actions.length > 0 || row.detail.length > 0
                        Layout.leftMargin: Theme.space4
                        spacing: 0
                        Repeater {
                            model: row.actions
                            delegate: M3Button {
                                required property string modelData
                                kind: "text"
                                text: panel.actionLabel(modelData)
                                onClicked: panel.jobs.act(row.index, modelData)
                            }
                        }
                        // The failure's whole text, the tool's own words included.
                        M3Button {
                            visible: row.detail.length > 0
                            kind: "text"
                            text: qsTr("Details")
                            onClicked: details.show(row.detail)
                        }
                        M3Button {
                            visible: row.cancellable
                            kind: "text"
                            text: qsTr("Cancel")
                            onClicked: panel.jobs.cancel(row.index)
                        }
                        M3Button {
                            visible: row.droppable
                            kind: "text"
                            text: qsTr("Drop")
                            onClicked: panel.jobs.drop(row.index)
                        }
                    }
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    height: 1
                    color: Theme.outlineVariant
                    visible: row.index < list.count - 1
                }
            }
        }
    }
    FailureDetails { id: details }
}
