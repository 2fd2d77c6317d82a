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

    function ask(title, text, callback) {
        headline = title
        message = text
        confirm.callback = callback
        answered = false
        open()
    }
    function answer(yes) {
        if (answered) return
        answered = true
        close()
        const reply = confirm.callback
        confirm.callback = null
        if (reply) reply(yes)
    }
    onClosed: answer(false)

    buttons: [
        M3Button { kind: "text"; text: qsTr("Cancel"); onClicked: confirm.answer(false) },
        M3Button { kind: "filled"; text: confirm.confirmText; onClicked: confirm.answer(true) }
    ]
}
