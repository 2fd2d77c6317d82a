import QtQuick
import QtQuick.Controls
import Velomere

// Asks for one line of text: a title, an outlined field holding the given text, "Cancel" and
// "OK". OK and Enter answer the trimmed text; an empty text, Cancel or dismissing answer nothing.
M3Dialog {
    id: prompt
    property string initialText
    property string fieldLabel
    property var onAnswer: null   // function(text)

    function ask(title, text, callback) {
        headline = title
        initialText = text
        onAnswer = callback
        field.text = text
        open()
    }
    function accept() {
        const answer = field.text.trim()
        close()
        if (answer.length > 0 && onAnswer) onAnswer(answer)
    }

    onOpened: {
        field.forceActiveFocus()
        field.selectAll()
    }

    M3TextField {
        id: field
        label: prompt.fieldLabel
        backdrop: Theme.surfaceContainerHigh
        implicitWidth: 360
        onAccepted: prompt.accept()
    }
    buttons: [
        M3Button { kind: "text"; text: "Cancel"; onClicked: prompt.close() },
        M3Button { kind: "text"; text: "OK"; onClicked: prompt.accept() }
    ]
}
