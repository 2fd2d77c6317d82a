import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// Asks what to do with an item whose name its destination already holds: Replace (the old one
// goes to the trash), Skip or Keep both. Shows the prompt's current question; closing the
// dialog any other way answers Skip.
M3Dialog {
    id: dialog
    required property ConflictPrompt prompt
    property bool answering: false

    readonly property bool asking: prompt !== null && prompt.asking
    headline: qsTr("Replace or skip files")
    closePolicy: Popup.CloseOnEscape

    onAskingChanged: {
        if (asking) {
            forRest.checked = false
            open()
        } else {
            close()
        }
    }
    // Another question may follow at once; the dialog stays open for it.
    function choose(choice) {
        if (!asking) return
        answering = true
        prompt.answer(choice, forRest.visible && forRest.checked)
        answering = false
        forRest.checked = false
    }
    onClosed: if (asking && !answering) prompt.answer(1, false)

    Label {
        textFormat: Text.PlainText
        text: dialog.prompt
              ? ("The folder \u201C" + dialog.prompt.destination + "\u201D already holds "
                 + (dialog.prompt.isDir ? "a folder" : "an item") + " named \u201C"
                 + dialog.prompt.name + "\u201D.\nReplacing puts the existing one into the trash.")
              : ""
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 14
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.preferredWidth: 420
    }
    CheckBox {
        id: forRest
        visible: dialog.prompt !== null && dialog.prompt.more
        text: qsTr("Do this for the remaining conflicts")
        leftPadding: 0
    }

    buttons: [
        M3Button { kind: "text"; text: qsTr("Skip"); onClicked: dialog.choose(1) },
        M3Button { kind: "text"; text: qsTr("Keep both"); onClicked: dialog.choose(2) },
        M3Button { kind: "filled"; text: qsTr("Replace"); onClicked: dialog.choose(0) }
    ]
}
