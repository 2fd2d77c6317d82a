pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Velomere

// A plain tooltip for `target`: drawn in the window's overlay just below the control (above it
// when the window ends there), and no input item, so a click where it lies reaches whatever is
// underneath. The toolkit's ToolTip is a popup that takes the clicks on its own area.
QtObject {
    id: tip
    property Item target
    property string text
    // Whether it should show now (hover or keyboard focus on the target).
    property bool wanted: false
    property int delay: 500
    property Item bubble: null

    readonly property Timer showTimer: Timer {
        interval: tip.delay
        onTriggered: tip.show()
    }
    onWantedChanged: {
        if (wanted && text.length > 0) {
            showTimer.restart()
        } else {
            showTimer.stop()
            hide()
        }
    }
    onTextChanged: if (text.length === 0) hide()
    readonly property bool targetShown: target !== null && target.visible
    onTargetShownChanged: if (!targetShown) hide()
    Component.onDestruction: hide()

    // One tooltip at a time: a new one puts away any other the overlay shows.
    function show() {
        if (bubble || !target || !target.visible || !target.Overlay.overlay) return
        const overlay = target.Overlay.overlay
        // Qt 6.4's compiler has no block-scoped let and const: this function stays interpreted.
        for (let i = overlay.children.length - 1; i >= 0; --i) { // qmllint disable compiler
            const other = overlay.children[i]
            if (other.objectName === "hoverTip") other.dismiss()
        }
        bubble = bubbleComponent.createObject(overlay)
    }
    function hide() {
        if (!bubble) return
        bubble.destroy()
        bubble = null
    }

    readonly property Component bubbleComponent: Component {
        Rectangle {
            id: bubble
            objectName: "hoverTip"
            readonly property point origin: tip.target ? tip.target.mapToItem(parent, 0, 0)
                                                       : Qt.point(0, 0)
            readonly property real gap: Theme.space1
            function dismiss() { tip.hide() }
            z: 10000
            width: label.implicitWidth + Theme.space4
            height: Theme.space5
            radius: Theme.cornerExtraSmall
            color: Theme.inverseSurface
            x: Math.max(Theme.space1, Math.min(parent.width - width - Theme.space1,
                                    origin.x + ((tip.target ? tip.target.width : 0) - width) / 2))
            readonly property real below: origin.y + (tip.target ? tip.target.height : 0) + gap
            y: below + height <= parent.height ? below : origin.y - height - gap
            Accessible.role: Accessible.ToolTip
            Accessible.name: tip.text
            Text {
                id: label
                anchors.centerIn: parent
                text: tip.text
                textFormat: Text.PlainText
                color: Theme.textOnInverseSurface
                font: Theme.bodySmall
            }
        }
    }
}
