import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Shown instead of the browser when the app's own data folder or databases cannot be opened.
ApplicationWindow {
    title: "Velomere"
    width: 640
    height: 240
    visible: true
    Label {
        anchors.fill: parent
        anchors.margins: 24
        wrapMode: Text.Wrap
        text: "Velomere could not open its data folder:\n\n" + startUpError
    }
}
