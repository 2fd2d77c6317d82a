import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// The window's one snack bar host: messages queue and show one at a time at the bottom,
// each with an optional action, a display time, or kept until acted on or dismissed.
Item {
    id: host
    property var queue: []
    property var current: null
    // Space kept free at the bottom (the page's own bottom bar).
    property real bottomOffset: 0
    // The room a page leaves below its content while a bar is shown, so that its last controls
    // can scroll out from under the bar.
    readonly property real occupiedHeight: current !== null ? bar.height + 24 : 0
    anchors.fill: parent
    z: 1000

    // show(text, {action: "Label", onAction: fn, durationMs: 4000, persist: false})
    function show(text, options) {
        const o = options || {}
        queue.push({ text: text, action: o.action || "", onAction: o.onAction || null,
                     durationMs: o.durationMs || 4000, persist: !!o.persist })
        queue = queue
        if (!current) next()
    }
    // Removes the message on screen and every queued one.
    function clearAll() {
        queue = []
        dismiss()
    }
    function dismiss() {
        timer.stop()
        current = null
        nextSoon.restart()
    }
    // The next message comes from the event loop, after whatever dismissed this one is done.
    Timer {
        id: nextSoon
        interval: 0
        onTriggered: host.next()
    }
    function next() {
        if (current || queue.length === 0) return
        current = queue.shift()
        queue = queue
        if (!current.persist) timer.restart()
    }
    readonly property string currentText: current ? current.text : ""

    Timer {
        id: timer
        interval: host.current ? host.current.durationMs : 4000
        onTriggered: host.dismiss()
    }

    Rectangle {
        id: bar
        objectName: "snackBar"
        visible: host.current !== null
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16 + host.bottomOffset
        width: Math.min(parent.width - 32, Math.max(344, row.implicitWidth + 32))
        height: Math.max(48, row.implicitHeight + 16)
        radius: 4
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
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8
            Label {
                text: host.currentText
                textFormat: Text.PlainText
                color: Theme.textOnInverseSurface
                font.pixelSize: 14
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            // A click on the bar's buttons leaves the focus where the user was working: the
            // bar goes away at once, and the keys stay in the list they were in.
            M3Button {
                objectName: "snackAction"
                visible: host.current !== null && host.current.action.length > 0
                kind: "text"
                focusPolicy: Qt.TabFocus
                text: host.current ? host.current.action : ""
                contentColorOverride: Theme.inversePrimary
                onClicked: {
                    const f = host.current.onAction
                    host.dismiss()
                    if (f) f()
                }
            }
            IconButton {
                visible: host.current !== null && host.current.persist
                iconName: "close"
                tip: qsTr("Dismiss")
                focusPolicy: Qt.TabFocus
                iconColor: Theme.textOnInverseSurface
                onClicked: host.dismiss()
            }
        }
    }
}
