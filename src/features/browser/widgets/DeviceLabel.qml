import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// A phone in the picker: Wi-Fi or USB icon (grey when not authorized), the label (told apart
// from a like-named phone's), "  unauthorized" in orange when the phone has not allowed this
// computer yet, and its free and total room once known.
RowLayout {
    id: label
    // A row of the phone list (a map of its fields), or null: QML cannot type it further.
    required property var device
    spacing: 8
    Icon {
        name: label.device && (label.device.wifi || label.device.serial.indexOf(":") >= 0) ? "wifi" : "usb"
        size: 16
        color: label.device && label.device.authorized ? Theme.textOnSurfaceVariant : Theme.outline
    }
    Label {
        text: label.device ? (label.device.display || label.device.label) : ""
        elide: Text.ElideRight
        color: Theme.textOnSurface
        font.pixelSize: 14
        Layout.fillWidth: !(label.device && !label.device.authorized)
    }
    Label {
        visible: label.device !== null && label.device !== undefined && !label.device.authorized
        text: qsTr("  unauthorized")
        color: Theme.warning
        font.pixelSize: 11
        Layout.fillWidth: true
    }
    Label {
        objectName: "pickerSpace"
        visible: text.length > 0
        text: label.device && label.device.space ? label.device.space : ""
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 12
    }
}
