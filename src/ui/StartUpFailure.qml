import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Shown instead of the browser when the app's data folder or one of its stores cannot be used:
// which file (or folder) and the reason the system gave. It stands alone: the registry and the
// theme are never built in this case.
ApplicationWindow {
    id: window
    title: "Velomere"
    width: 680
    height: 320
    visible: true
    // Set by the start-up before the window loads.
    required property string startUpFile
    required property string startUpError

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space5
        spacing: Theme.space3

        Label {
            text: qsTr("Velomere could not open its data")
            font: Theme.titleLarge
            Layout.fillWidth: true
        }
        Label {
            text: qsTr("Location")
            visible: window.startUpFile.length > 0
            font.bold: true
        }
        // Selectable, so that the path can be copied into a file manager or a terminal.
        TextEdit {
            objectName: "startUpFile"
            text: window.startUpFile
            visible: window.startUpFile.length > 0
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: hint.font.pixelSize
            color: window.Material.foreground
            Layout.fillWidth: true
        }
        Label {
            text: qsTr("Reason")
            font.bold: true
        }
        TextEdit {
            objectName: "startUpError"
            text: window.startUpError
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: hint.font.pixelSize
            color: window.Material.foreground
            Layout.fillWidth: true
        }
        Label {
            id: hint
            text: qsTr("Check that this location exists and can be written, then start Velomere again.")
            wrapMode: Text.Wrap
            opacity: 0.7
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
        Button {
            text: qsTr("Quit")
            Layout.alignment: Qt.AlignRight
            onClicked: Qt.quit()
        }
    }
}
