import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// The window's one snack bar host: messages queue and show one at a time at the bottom,
// each with an optional action, a display time, or kept until acted on or dismissed.
Item {
    id: host
    // The messages waiting: plain JavaScript objects, since each may hold its asker's
    // function for the action.
    property var queue: []
    // The message on screen, taken out of its queue entry.
    property bool showing: false
    property string currentText: ""
    property string currentAction: ""
    property int currentDurationMs: 4000
    property bool currentPersist: false
    // The asker's function for the action: a JavaScript function, which QML cannot type.
    property var currentOnAction: null
    // Space kept free at the bottom (the page's own bottom bar).
    property real bottomOffset: 0
    // The room a page leaves below its content while a bar is shown, so that its last controls
    // can scroll out from under the bar.
    readonly property real occupiedHeight: showing ? bar.height + Theme.space5 : 0
    anchors.fill: parent
    z: 1000

    // A message shown for 4 s.
    function show(text: string) { showWith(text, {}) }
    // showWith(text, {action: "Label", onAction: fn, durationMs: 4000, persist: false})
    function showWith(text: string, options: var) {
        // The options are the asker's JavaScript object, read as it comes.
        const o = options || {}
        queue.push({ text: text, action: o.action || "", onAction: o.onAction || null, // qmllint disable compiler
                     durationMs: o.durationMs || 4000, persist: !!o.persist })
        queue = queue
        if (!showing) next()
    }
    // Removes the message on screen and every queued one.
    function clearAll() {
        queue = []
        dismiss()
    }
    // The action of the message on screen: the message goes, then the asker's function runs.
    function act() {
        const f = currentOnAction
        dismiss()
        // Qt 6.4's compiler cannot call a JavaScript function value: this stays interpreted.
        if (f) f() // qmllint disable compiler
    }
    function dismiss() {
        timer.stop()
        showing = false
        currentText = ""
        currentAction = ""
        currentOnAction = null
        nextSoon.restart()
    }
    // The next message comes from the event loop, after whatever dismissed this one is done.
    Timer {
        id: nextSoon
        interval: 0
        onTriggered: host.next()
    }
    function next() {
        // The queue holds JavaScript objects (see `queue`): read as they come.
        if (showing || queue.length === 0) return // qmllint disable compiler
        const message = queue.shift()
        queue = queue
        currentText = message.text
        currentAction = message.action
        currentOnAction = message.onAction
        currentDurationMs = message.durationMs
        currentPersist = message.persist
        showing = true
        if (!currentPersist) timer.restart()
    }

    Timer {
        id: timer
        interval: host.currentDurationMs
        onTriggered: host.dismiss()
    }

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: host.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.space4 + host.bottomOffset
        width: Math.min(parent.width - Theme.space6, Math.max(344, row.implicitWidth + Theme.space6))
        height: Math.max(Theme.rowHeight, row.implicitHeight + Theme.space4)
        radius: Theme.cornerExtraSmall
        color: Theme.inverseSurface
        opacity: visible ? 1 : 0
        // Read out as it appears, like any alert.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: host.currentText
        Behavior on opacity { NumberAnimation { duration: 150 } }

        MouseArea {
            // A swipe or a click on the message (not the action) dismisses persistent ones.
            Accessible.name: qsTr("Dismiss")
            Accessible.role: Accessible.Button
            Accessible.onPressAction: host.dismiss()
            anchors.fill: parent
            property real startX: 0
            onPressed: (m) => startX = m.x
            onReleased: (m) => { if (Math.abs(m.x - startX) > 40) host.dismiss() }
        }
        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: Theme.space4
            anchors.rightMargin: Theme.space2
            spacing: Theme.space2
            Label {
                text: host.currentText
                textFormat: Text.PlainText
                color: Theme.textOnInverseSurface
                font: Theme.bodyMedium
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            // A click on the bar's buttons leaves the focus where the user was working: the
            // bar goes away at once, and the keys stay in the list they were in.
            M3Button {
                objectName: "snackAction"
                visible: host.showing && host.currentAction.length > 0
                kind: "text"
                focusPolicy: Qt.TabFocus
                text: host.currentAction
                contentColorOverride: Theme.inversePrimary
                onClicked: host.act()
            }
            IconButton {
                visible: host.showing && host.currentPersist
                iconName: "close"
                tip: qsTr("Dismiss")
                focusPolicy: Qt.TabFocus
                iconColor: Theme.textOnInverseSurface
                onClicked: host.dismiss()
            }
        }
    }
}
