import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// The whole text of a failure, the tool's own words included, behind a failure's Details
// action; it can be selected and copied.
M3Dialog {
    id: details
    objectName: "failureDetails"
    property string detail
    function show(text: string) {
        detail = text
        open()
    }
    headline: qsTr("Details")
    TextEdit {
        objectName: "failureDetailText"
        Layout.fillWidth: true
        Layout.preferredWidth: details.availableWidth
        text: details.detail
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        font.family: "monospace"
        font.pixelSize: 13
        color: Theme.textOnSurface
        selectionColor: Theme.primary
        selectedTextColor: Theme.textOnPrimary
    }
    buttons: [
        M3Button { kind: "text"; text: qsTr("Close"); onClicked: details.close() }
    ]
}
