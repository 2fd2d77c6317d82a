import QtQuick
import Velomere

// Asks a yes/no question; `confirmText` names the emphasised answer ("Delete", "Copy").
// Cancel, a click outside or Escape answer no.
M3Dialog {
    id: confirm
    property string confirmText: qsTr("Delete")
    // The asker's function(bool), called once with the answer: a JavaScript function, which
    // QML cannot type.
    property var callback: null
    property bool answered: false

    function ask(title: string, text: string, callback: var) {
        headline = title
        message = text
        confirm.callback = callback
        answered = false
        open()
    }
    function answer(yes: bool) {
        if (answered) return
        answered = true
        close()
        const reply = confirm.callback
        confirm.callback = null
        // Qt 6.4's compiler cannot call a JavaScript function value: this stays interpreted.
        if (reply) reply(yes) // qmllint disable compiler
    }
    onClosed: answer(false)

    buttons: [
        M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: confirm.answer(false) },
        M3Button { kind: "filled"; text: confirm.confirmText; onClicked: confirm.answer(true) }
    ]
}
