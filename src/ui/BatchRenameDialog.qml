pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// Asks for a batch-rename template and shows, before anything is renamed, what each item
// would be called ("old → new"), marking the rows that cannot be renamed. OK stays disabled
// while a row has a problem. The items are the paths given when the dialog opens.
M3Dialog {
    id: dialog
    property PaneController controller: null
    property var paths: []
    property var rows: []
    readonly property string templ: field.text.trim()
    readonly property int problemCount: {
        let count = 0
        for (const row of rows) if (row.problem.length > 0) ++count
        return count
    }
    readonly property int changeCount: {
        let count = 0
        for (const row of rows) if (row.from !== row.to) ++count
        return count
    }
    readonly property bool canRun: templ.length > 0 && problemCount === 0 && changeCount > 0

    headline: qsTr("Batch rename (use {name} and {n})")

    function ask(paneController, selectedPaths, text) {
        controller = paneController
        paths = selectedPaths
        field.text = text === undefined ? "{name}" : text
        updatePreview()
        open()
    }
    function updatePreview() {
        // Read the field itself: `templ` may not have followed its change yet.
        const text = field.text.trim()
        rows = controller && text.length > 0 ? controller.batchRenamePreview(paths, text) : []
    }
    function accept() {
        if (!canRun) return
        const answer = templ
        close()
        controller.batchRenamePaths(paths, answer)
    }

    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }

    M3TextField {
        id: field
        label: qsTr("Template")
        backdrop: Theme.surfaceContainerHigh
        Layout.fillWidth: true
        implicitWidth: 420
        onTextChanged: dialog.updatePreview()
        onAccepted: dialog.accept()
    }
    Label {
        text: dialog.problemCount > 0
              ? dialog.problemCount + " item(s) cannot be renamed \u2014 nothing will change"
              : dialog.changeCount + " of " + dialog.rows.length + " item(s) will be renamed"
        textFormat: Text.PlainText
        color: dialog.problemCount > 0 ? Theme.error : Theme.textOnSurfaceVariant
        font.pixelSize: 13
        Layout.fillWidth: true
    }
    ListView {
        id: preview
        objectName: "batchRenamePreview"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 240)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: dialog.rows
        ScrollBar.vertical: ScrollBar {}
        delegate: Column {
            id: previewRow
            // One row of batchRenamePreview(): {from, to, problem}.
            required property var modelData
            width: preview.width
            bottomPadding: 6
            RowLayout {
                width: parent.width
                spacing: 6
                Label {
                    text: previewRow.modelData.from
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: Theme.textOnSurfaceVariant
                    font.pixelSize: 14
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
                Icon {
                    name: "arrow_forward"
                    size: 16
                    color: Theme.outline
                }
                Label {
                    text: previewRow.modelData.to
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    color: previewRow.modelData.problem.length > 0 ? Theme.error : Theme.textOnSurface
                    font.pixelSize: 14
                    font.weight: previewRow.modelData.from !== previewRow.modelData.to ? Font.Medium : Font.Normal
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
            }
            Label {
                visible: previewRow.modelData.problem.length > 0
                width: parent.width
                text: previewRow.modelData.problem
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.error
                font.pixelSize: 12
            }
        }
    }
    buttons: [
        M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: dialog.close() },
        M3Button { kind: "text"; text: qsTr("OK"); enabled: dialog.canRun; onClicked: dialog.accept() }
    ]
}
