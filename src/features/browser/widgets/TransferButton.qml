import QtQuick
import Velomere

// The copy or move button of a row or of the selection header. While copying is not possible
// (no phone, a transfer running) it is off, and its tip (a disabled control still shows its
// tip on hover) and its accessible description say why.
Item {
    id: holder
    property string iconName
    // What the button does ("Copy to device"); also its accessible name.
    property string label
    property color iconColor: Theme.textOnSurfaceVariant
    property bool blocked: false
    property string blockedWhy
    signal clicked()

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    IconButton {
        id: button
        anchors.fill: parent
        iconName: holder.iconName
        iconColor: holder.iconColor
        tip: holder.blocked ? holder.blockedWhy : holder.label
        focusPolicy: Qt.NoFocus
        enabled: !holder.blocked
        Accessible.name: holder.label
        Accessible.description: holder.blocked ? holder.blockedWhy : ""
        onClicked: holder.clicked()
    }
}
