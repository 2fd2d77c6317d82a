import QtQuick
import QtQuick.Layouts
import Velomere

// A 1-unit horizontal divider in the outline-variant colour.
Rectangle {
    implicitHeight: 1
    Layout.fillWidth: true
    color: Theme.outlineVariant
}
