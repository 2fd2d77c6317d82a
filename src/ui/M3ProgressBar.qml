import QtQuick
import Velomere

// A Material 3 linear progress indicator: determinate at `value` (0..1), or an endless
// travelling bar when `indeterminate`.
Item {
    id: bar
    property real value: 0
    property bool indeterminate: false
    property color indicatorColor: Theme.primary
    property color trackColor: Theme.secondaryContainer
    implicitHeight: 4
    implicitWidth: 200
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: Theme.cornerFull(height)
        color: bar.trackColor
    }
    // The fill eases to a new value within a tenth of a second, less than the time between
    // two reports, so that it never trails the figure beside it; a resized bar follows at once.
    property real shownValue: Math.max(0, Math.min(1, value))
    Behavior on shownValue { NumberAnimation { duration: 100 } }
    Rectangle {
        visible: !bar.indeterminate
        height: parent.height
        radius: Theme.cornerFull(height)
        width: parent.width * bar.shownValue
        color: bar.indicatorColor
    }
    Rectangle {
        id: runner
        visible: bar.indeterminate
        height: parent.height
        radius: Theme.cornerFull(height)
        width: parent.width * 0.35
        color: bar.indicatorColor
        NumberAnimation on x {
            running: bar.indeterminate && bar.visible
            loops: Animation.Infinite
            from: -runner.width
            to: bar.width
            duration: 1400
            easing.type: Easing.InOutCubic
        }
    }
}
