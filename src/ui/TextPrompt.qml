import QtQuick
import QtQuick.Layouts
import Velomere

// Asks for one line of text: a title, an outlined field the width of the dialog holding the
// given text, "Cancel" and "OK". OK and Enter answer the trimmed text; Cancel, Escape or a click
// outside answer nothing. OK is disabled while the text is empty or only spaces. A file name is
// offered with its stem selected, so that typing keeps the extension.
M3Dialog {
    id: prompt
    property string initialText
    property string fieldLabel: qsTr("Name")
    // The asker's function(text), called once with the answer: a JavaScript function, which
    // QML cannot type.
    property var callback: null
    readonly property bool acceptable: field.text.trim().length > 0

    function ask(title: string, text: string, callback: var) { askWith(title, text, callback, {}) }
    // `options.wholeName`: select all of the text (a folder's name, a template).
    function askWith(title: string, text: string, callback: var, options: var) {
        headline = title
        initialText = text
        prompt.callback = callback
        field.text = text
        // The options are the asker's JavaScript object, looked up as it comes.
        wholeName = !!(options && options.wholeName) // qmllint disable compiler
        open()
    }
    function accept() {
        if (!acceptable) return
        const answer = field.text.trim()
        close()
        const reply = prompt.callback
        prompt.callback = null
        // Qt 6.4's compiler cannot call a JavaScript function value: this stays interpreted.
        if (reply) reply(answer) // qmllint disable compiler
    }
    property bool wholeName: false

    // The part of a file name before its extension; a leading dot (".bashrc") is no extension.
    function stemLength(name: string): int {
        const dot = name.lastIndexOf(".")
        return dot > 0 ? dot : name.length
    }

    onOpened: {
        field.forceActiveFocus()
        field.select(0, wholeName ? field.text.length : stemLength(field.text))
    }

    M3TextField {
        id: field
        objectName: "promptField"
        label: prompt.fieldLabel
        backdrop: Theme.surfaceContainerHigh
        Layout.fillWidth: true
        Layout.preferredWidth: 420
        onAccepted: prompt.accept()
        Keys.onEscapePressed: prompt.close()
    }
    buttons: [
        M3Button {
            kind: "text"
            text: qsTr("Cancel")
            onClicked: prompt.close()
        },
        M3Button {
            objectName: "promptOk"
            kind: "text"
            text: qsTr("OK")
            enabled: prompt.acceptable
            onClicked: prompt.accept()
        }
    ]
}
