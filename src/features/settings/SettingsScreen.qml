import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The settings page: the way to the Devices page, the accent and appearance, the adb program
// (a typed path, automatic detection, or the platform tools downloaded here) and the version.
Page {
    id: page
    property var snackBars
    property var stack
    property string pageName

    readonly property var modes: ["system", "light", "dark"]

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: "Settings"
        showBack: true
        onBack: page.stack.pop()
    }

    SettingsPageModel { id: vm }

    component Heading: Label {
        color: Theme.textOnSurface
        font.pixelSize: 16
        font.weight: Font.Medium
        Layout.topMargin: 8
    }
    component Caption: Label {
        color: Theme.textOnSurfaceVariant
        font.pixelSize: 14
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 48, 760)
            x: (scroller.width - width) / 2
            y: 24
            spacing: 16

            // The Devices page, as a card with one row.
            Rectangle {
                objectName: "devicesCard"
                Layout.fillWidth: true
                implicitHeight: 72
                radius: 12
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.textOnSurface
                    opacity: devicesMouse.pressed ? 0.12 : devicesMouse.containsMouse ? 0.08 : 0
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 16
                    Icon { name: "devices"; color: Theme.textOnSurfaceVariant }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: "Devices"
                            color: Theme.textOnSurface
                            font.pixelSize: 16
                            Layout.fillWidth: true
                        }
                        Label {
                            text: "Disconnect, switch to Wi-Fi, reconnect saved devices"
                            color: Theme.textOnSurfaceVariant
                            font.pixelSize: 14
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                    Icon { name: "chevron_right"; color: Theme.textOnSurfaceVariant }
                }
                MouseArea {
                    id: devicesMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: ApplicationWindow.window.openPage("devices")
                }
            }

            HDivider {}

            // Theme
            Heading { text: "Theme" }
            Caption { text: "Accent color" }
            Flow {
                Layout.fillWidth: true
                spacing: 12
                Repeater {
                    model: vm.accents
                    delegate: Rectangle {
                        required property var modelData
                        readonly property bool chosen: App.theme.seed === modelData.name
                        objectName: "swatch" + modelData.name
                        width: 44
                        height: 44
                        radius: 22
                        color: modelData.color
                        border.width: 3
                        border.color: chosen ? Theme.textOnSurface : "transparent"
                        Icon {
                            anchors.centerIn: parent
                            visible: parent.chosen
                            name: "check"
                            size: 22
                            color: "white"
                        }
                        MouseArea {
                            id: swatchMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: App.theme.setSeed(modelData.name)
                        }
                        ToolTip.visible: swatchMouse.containsMouse
                        ToolTip.text: modelData.name
                        ToolTip.delay: 500
                    }
                }
            }
            Caption { text: "Appearance" }
            SegmentedButtons {
                options: ["System", "Light", "Dark"]
                current: page.modes.indexOf(App.theme.mode)
                onChosen: (index) => App.theme.setMode(page.modes[index])
            }

            HDivider {}

            // The adb program
            Heading { text: "ADB binary" }
            Label {
                text: vm.currentlyUsing
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
            M3TextField {
                label: "Custom adb path (leave empty to auto-detect)"
                text: vm.pathField
                onTextEdited: vm.pathField = text
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 12
                M3Button {
                    kind: "filled"
                    iconName: "save"
                    text: "Save path"
                    enabled: !vm.busy
                    onClicked: vm.save()
                }
                M3Button {
                    kind: "outlined"
                    iconName: "autorenew"
                    text: "Auto-detect"
                    enabled: !vm.busy
                    onClicked: vm.useAutoDetect()
                }
            }
            HDivider {}
            Heading { text: "Don't have the Android SDK?" }
            Caption {
                text: "Download the official Android SDK Platform Tools from Google and use the bundled adb. Nothing else is installed."
            }
            M3Button {
                kind: "filled"
                iconName: "download"
                text: "Download Platform Tools"
                enabled: !vm.busy
                onClicked: vm.install()
            }
            M3ProgressBar {
                visible: vm.busy
                indeterminate: vm.progress < 0
                value: vm.progress
                Layout.fillWidth: true
            }
            TextEdit {
                visible: vm.statusMessage.length > 0
                text: vm.statusMessage
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: Theme.textOnSurface
                selectionColor: Theme.primary
                selectedTextColor: Theme.textOnPrimary
                font.pixelSize: 14
                Layout.fillWidth: true
            }
            HDivider {}

            Label {
                text: vm.versionLine
                color: Theme.outline
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }
    }
}
