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

    // `options.wholeName`: select all of the text (a folder's name, a template).
    function ask(title, text, callback, options) {
        headline = title
        initialText = text
        prompt.callback = callback
        field.text = text
        wholeName = !!(options && options.wholeName)
        open()
    }
    function accept() {
        if (!acceptable) return
        const answer = field.text.trim()
        close()
        const reply = prompt.callback
        prompt.callback = null
        if (reply) reply(answer)
    }
    property bool wholeName: false

    // The part of a file name before its extension; a leading dot (".bashrc") is no extension.
    function stemLength(name) {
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
