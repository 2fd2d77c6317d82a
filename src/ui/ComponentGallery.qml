import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere

// Every shared component on one page, for looking at them in pictures (scripts/screenshot
// --page gallery). Not reachable from the app's own navigation.
Page {
    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: "Components"
        showBack: true
        IconButton { iconName: "refresh"; tip: "Refresh" }
        IconButton { iconName: "settings"; tip: "Settings" }
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        RowLayout {
            spacing: 12
            M3Button { kind: "filled"; text: "Save path"; iconName: "save" }
            M3Button { kind: "tonal"; text: "Switch to Wi-Fi" }
            M3Button { kind: "outlined"; text: "Find"; iconName: "wifi_find" }
            M3Button { kind: "text"; text: "Reconnect" }
            M3Button { kind: "filled"; text: "Disabled"; enabled: false }
            M3Button { kind: "outlined"; text: "Disabled"; enabled: false }
        }
        RowLayout {
            spacing: 12
            M3TextField { label: "Phone address (e.g. 192.168.1.50:7321)"; implicitWidth: 320 }
            M3TextField { label: "PIN"; text: "4821"; implicitWidth: 160 }
            M3TextField { label: "Disabled"; enabled: false; implicitWidth: 160 }
        }
        SegmentedButtons { options: ["System", "Light", "Dark"]; current: 1 }
        SectionHeader { title: "Saved Wi-Fi devices" }
        HDivider {}
        M3ProgressBar { value: 0.4; Layout.fillWidth: true }
        M3ProgressBar { indeterminate: true; Layout.fillWidth: true }
        BusyIndicator { running: true; Material.accent: Theme.primary }
        Rectangle {
            Layout.preferredWidth: 240
            Layout.preferredHeight: 160
            radius: 4
            color: Theme.surfaceContainer
            Column {
                anchors.fill: parent
                anchors.topMargin: 8
                Repeater {
                    model: ["Move (verify + trash original)", "Rename", "Delete to trash"]
                    delegate: Text {
                        required property string modelData
                        width: 240; height: 48; leftPadding: 12
                        verticalAlignment: Text.AlignVCenter
                        text: modelData; color: Theme.textOnSurface; font.pixelSize: 14
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
    SnackBarHost {
        id: snacks
        Component.onCompleted: show("Pixel 7 connected over USB", { action: "Make wireless", persist: true })
    }
}
