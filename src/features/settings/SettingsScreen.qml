pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// The settings page: the way to the Devices page, the accent and appearance, how copies are
// checked, the adb program (a typed path, automatic detection, or the platform tools
// downloaded here) and the version.
Page {
    id: page
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName
    // The accent and appearance the page shows and changes.
    required property ThemeController theme

    readonly property var modes: ["system", "light", "dark"]

    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: qsTr("Settings")
        showBack: true
        onBack: page.stack.pop()
    }

    SettingsPageModel { id: vm }
    Connections {
        target: vm
        function onStatusMessageChanged() { page.report() }
    }
    // Each outcome of a save, a revert or an install, once, in the snack bar.
    function report() {
        if (vm.busy || vm.statusMessage.length === 0 || !snackBars) return
        snackBars.show(vm.statusMessage)
    }

    component Heading: Label {
        color: Theme.textOnSurface
        font: Theme.titleMedium
        Layout.topMargin: Theme.space2
    }
    component Caption: Label {
        color: Theme.textOnSurfaceVariant
        font: Theme.bodyMedium
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Flickable {
        // A QML component's properties cannot be final in Qt 6.4: this binding stays interpreted.
        bottomMargin: page.snackBars.occupiedHeight // qmllint disable compiler
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Theme.space5
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(scroller.width - 2 * Theme.space5, 760)
            x: (scroller.width - width) / 2
            y: Theme.space5
            spacing: Theme.space4

            // The Devices page, as a card with one row.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: devicesRow.implicitHeight
                radius: Theme.cornerMedium
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant
                clip: true
                ListItem {
                    id: devicesRow
                    objectName: "devicesCard"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    clickable: true
                    iconName: "devices"
                    headline: qsTr("Devices")
                    supportingText: qsTr("Disconnect, switch to Wi-Fi, reconnect saved devices")
                    onClicked: (ApplicationWindow.window as Main).openPage("devices")
                    Icon { name: "chevron_right"; color: Theme.textOnSurfaceVariant }
                }
            }

            HDivider {}

            // Theme
            Heading { text: qsTr("Theme") }
            Caption { text: qsTr("Accent color") }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.space3
                Repeater {
                    model: vm.accents
                    // A radio button of the accent group: Tab reaches it, Space or Enter picks it.
                    // It follows the theme's accent rather than toggling itself.
                    delegate: RadioButton {
                        id: swatch
                        required property accentOption modelData
                        readonly property bool chosen: page.theme.seed === modelData.name
                        objectName: "swatch" + modelData.name
                        width: 44
                        height: 44
                        hoverEnabled: true
                        focusPolicy: Qt.StrongFocus
                        checkable: false
                        checked: chosen
                        padding: 0
                        indicator: null
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: qsTr("%1 accent").arg(modelData.name)
                        Accessible.checkable: true
                        Accessible.checked: chosen
                        Accessible.onPressAction: clicked()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        onClicked: page.theme.setSeed(modelData.name)
                        HoverTip {
                            target: swatch
                            text: swatch.modelData.name
                            wanted: swatch.hovered || swatch.visualFocus
                        }
                        background: Rectangle {
                            radius: Theme.cornerFull(swatch.height)
                            color: swatch.modelData.color
                            border.width: 3
                            border.color: swatch.chosen ? Theme.textOnSurface : "transparent"
                            FocusRing {
                                visible: swatch.visualFocus
                                controlRadius: Theme.cornerFull(swatch.height)
                            }
                        }
                        contentItem: Item {
                            Icon {
                                anchors.centerIn: parent
                                visible: swatch.chosen
                                name: "check"
                                size: 22
                                color: "white"
                            }
                        }
                    }
                }
            }
            Caption { text: qsTr("Appearance") }
            SegmentedButtons {
                options: [qsTr("System"), qsTr("Light"), qsTr("Dark")]
                current: page.modes.indexOf(page.theme.mode)
                onChosen: (index) => page.theme.setMode(page.modes[index])
            }

            HDivider {}

            // Copying: the content check after each copy between the panes.
            Heading { text: qsTr("Copying") }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: checkContentsRow.implicitHeight
                radius: 12
                color: Theme.surfaceContainerLow
                border.width: 1
                border.color: Theme.outlineVariant
                clip: true
                ListItem {
                    id: checkContentsRow
                    objectName: "checkContentsRow"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    iconName: "done_all"
                    headline: qsTr("Check contents after copying")
                    supportingText: qsTr("Reads every copied file again on both sides to compare them")
                    Switch {
                        objectName: "checkContentsSwitch"
                        checked: vm.checkContents
                        Material.accent: Theme.primary
                        Accessible.name: qsTr("Check contents after copying")
                        onToggled: vm.checkContents = checked
                    }
                }
            }

            HDivider {}

            // The adb program
            Heading { text: qsTr("ADB binary") }
            Label {
                text: vm.currentlyUsing
                color: Theme.textOnSurfaceVariant
                font: Theme.bodyMedium
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
            // The adb in use, its platform tools release and what it lacks, with the download
            // where the current tools would bring more.
            RowLayout {
                objectName: "adbVersion"
                visible: vm.adbVersionLine.length > 0
                spacing: Theme.space3
                Layout.fillWidth: true
                Icon {
                    name: vm.offersDownload ? "info_outline" : "check_circle"
                    color: vm.offersDownload ? Theme.tertiary : Theme.primary
                    Layout.alignment: Qt.AlignVCenter
                }
                Label {
                    objectName: "adbVersionLine"
                    text: vm.adbVersionLine
                    textFormat: Text.PlainText
                    color: Theme.textOnSurface
                    font: Theme.bodyMedium
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
                M3Button {
                    objectName: "adbVersionDownload"
                    visible: vm.offersDownload
                    kind: "tonal"
                    iconName: "download"
                    text: qsTr("Download")
                    enabled: !vm.busy
                    onClicked: vm.install()
                }
            }
            // The chosen adb cannot be run: say so with its path, and offer both ways out.
            Rectangle {
                objectName: "chosenAdbProblem"
                visible: vm.chosenAdbProblem.length > 0
                Layout.fillWidth: true
                implicitHeight: problemColumn.implicitHeight + 2 * Theme.space3
                radius: Theme.cornerMedium
                color: Theme.errorContainer
                ColumnLayout {
                    id: problemColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: Theme.space3
                    spacing: Theme.space2
                    RowLayout {
                        spacing: Theme.space2
                        Layout.fillWidth: true
                        Icon {
                            name: "error_outline"
                            color: Theme.textOnErrorContainer
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            text: vm.chosenAdbProblem
                            textFormat: Text.PlainText
                            color: Theme.textOnErrorContainer
                            font: Theme.bodyMedium
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    Flow {
                        spacing: Theme.space3
                        Layout.fillWidth: true
                        M3Button {
                            objectName: "clearAdbChoice"
                            kind: "filled"
                            iconName: "autorenew"
                            text: qsTr("Clear choice")
                            enabled: !vm.busy
                            onClicked: vm.useAutoDetect()
                        }
                        M3Button {
                            kind: "outlined"
                            iconName: "download"
                            text: qsTr("Download Platform Tools")
                            enabled: !vm.busy
                            onClicked: vm.install()
                        }
                    }
                }
            }
            M3TextField {
                label: qsTr("Custom adb path (leave empty to auto-detect)")
                text: vm.pathField
                onTextEdited: vm.pathField = text
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: Theme.space3
                M3Button {
                    kind: "filled"
                    iconName: "save"
                    text: qsTr("Save path")
                    enabled: !vm.busy
                    onClicked: vm.save()
                }
                M3Button {
                    kind: "outlined"
                    iconName: "autorenew"
                    text: qsTr("Auto-detect")
                    enabled: !vm.busy
                    onClicked: vm.useAutoDetect()
                }
            }
            HDivider {}
            Heading { text: qsTr("Don't have the Android SDK?") }
            Caption {
                text: qsTr("Download the official Android SDK Platform Tools from Google and use the bundled adb. Nothing else is installed.")
            }
            M3Button {
                kind: "filled"
                iconName: "download"
                text: qsTr("Download Platform Tools")
                enabled: !vm.busy
                onClicked: vm.install()
            }
            RowLayout {
                visible: vm.busy
                spacing: Theme.space3
                Layout.fillWidth: true
                M3ProgressBar {
                    indeterminate: vm.progress < 0
                    value: vm.progress
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                }
                M3Button {
                    objectName: "cancelInstall"
                    kind: "text"
                    text: qsTr("Cancel")
                    onClicked: vm.cancelInstall()
                }
            }
            // The install's running text beside its bar; outcomes go to the snack bar.
            Label {
                visible: vm.busy
                text: vm.statusMessage
                textFormat: Text.PlainText
                color: Theme.textOnSurfaceVariant
                font: Theme.bodyMedium
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }
            HDivider {}

            Label {
                text: vm.versionLine
                color: Theme.outline
                font: Theme.bodySmall
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }
    }
}
