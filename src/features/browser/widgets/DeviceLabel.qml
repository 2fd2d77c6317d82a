import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// A phone in the picker: Wi-Fi or USB icon (grey when not authorized), the label (told apart
// from a like-named phone's), "  unauthorized" in orange when the phone has not allowed this
// computer yet, and its free and total room once known.
RowLayout {
    id: label
    // The phone shown; an entry with an empty id shows none.
    required property pickerEntry device
    readonly property bool present: device.id.length > 0
    spacing: Theme.space2
    Icon {
        name: label.device.wifi || label.device.serial.indexOf(":") >= 0 ? "wifi" : "usb"
        size: 16
        color: label.device.authorized ? Theme.textOnSurfaceVariant : Theme.outline
    }
    Label {
        text: label.device.display
        elide: Text.ElideRight
        color: Theme.textOnSurface
        font: Theme.bodyMedium
        Layout.fillWidth: !(label.present && !label.device.authorized)
    }
    Label {
        visible: label.present && !label.device.authorized
        text: qsTr("  unauthorized")
        color: Theme.warning
        font.pixelSize: Theme.labelSmall.pixelSize
        Layout.fillWidth: true
    }
    Label {
        objectName: "pickerSpace"
        visible: text.length > 0
        text: label.device.space
        color: Theme.textOnSurfaceVariant
        font: Theme.bodySmall
    }
}
