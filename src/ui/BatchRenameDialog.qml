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
    // The preview's rows: batchRenameRow values, in a list QML does not type.
    property var rows: []
    readonly property string templ: field.text.trim()
    // The preview's figures: its rows, those with a problem, and those whose name changes.
    property int rowCount: 0
    property int problemCount: 0
    property int changeCount: 0
    readonly property bool canRun: templ.length > 0 && problemCount === 0 && changeCount > 0

    headline: qsTr("Batch rename (use {name} and {n})")

    function ask(paneController: PaneController, selectedPaths: var, text: string) {
        controller = paneController
        paths = selectedPaths
        field.text = text
        updatePreview()
        open()
    }
    function updatePreview() {
        // Read the field itself: `templ` may not have followed its change yet.
        const text = field.text.trim()
        rows = controller && text.length > 0 ? controller.batchRenamePreview(paths, text) : []
        let problems = 0
        let changes = 0
        // The rows' list is untyped (see `rows`): read as it comes.
        for (const row of rows) { // qmllint disable compiler
            if (row.problem.length > 0) ++problems
            if (row.from !== row.to) ++changes
        }
        rowCount = rows.length
        problemCount = problems
        changeCount = changes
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
              : dialog.changeCount + " of " + dialog.rowCount + " item(s) will be renamed"
        textFormat: Text.PlainText
        color: dialog.problemCount > 0 ? Theme.error : Theme.textOnSurfaceVariant
        font: Theme.bodySmall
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
            required property batchRenameRow modelData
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
                    font: Theme.bodyMedium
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
                    font.pixelSize: Theme.bodyMedium.pixelSize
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
                font: Theme.bodySmall
            }
        }
    }
    buttons: [
        M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: dialog.close() },
        M3Button { kind: "text"; text: qsTr("OK"); enabled: dialog.canRun; onClicked: dialog.accept() }
    ]
}
