import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// A phone in the picker: Wi-Fi or USB icon (grey when not authorized), the label, and
// "  unauthorized" in orange when the phone has not allowed this computer yet.
RowLayout {
    property var device
    spacing: 8
    Icon {
        name: device && (device.wifi || device.serial.indexOf(":") >= 0) ? "wifi" : "usb"
        size: 16
        color: device && device.authorized ? Theme.textOnSurfaceVariant : Theme.outline
    }
    Label {
        text: device ? device.label : ""
        elide: Text.ElideRight
        color: Theme.textOnSurface
        font.pixelSize: 14
        Layout.fillWidth: !(device && !device.authorized)
    }
    Label {
        visible: device !== null && device !== undefined && !device.authorized
        text: qsTr("  unauthorized")
        color: Theme.warning
        font.pixelSize: 11
        Layout.fillWidth: true
    }
}
