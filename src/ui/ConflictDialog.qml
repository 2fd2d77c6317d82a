pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere
import Velomere.Backend

// Asks what to do with an item whose name its destination already holds: Replace (the old one
// goes to the trash), Skip or Keep both, and where a folder meets a folder Merge (the incoming
// folder's items go into the existing one, each name they share asked in turn). Both copies are
// shown side by side: size, date and a picture of an image. Skip identical holds for the whole
// batch: a file of the same size and time as the one there is left alone without a question,
// folders are merged, and only files that differ are asked about. Shows the prompt's current
// question; closing the dialog any other way answers Skip. Enter presses the focused button;
// the dialog opens with the focus on its main answer.
M3Dialog {
    id: dialog
    required property ConflictPrompt prompt
    property bool answering: false

    readonly property bool asking: prompt !== null && prompt.asking
    readonly property bool canMerge: prompt !== null && prompt.canMerge
    headline: canMerge ? qsTr("Merge or replace folder") : qsTr("Replace or skip files")
    closePolicy: Popup.CloseOnEscape

    onAskingChanged: {
        if (asking) {
            forRest.checked = false
            open()
            dialog.focusMain()
        } else {
            close()
        }
    }
    onCanMergeChanged: if (asking) focusMain()
    onOpened: focusMain()
    function focusMain() {
        (canMerge ? mergeButton : replaceButton).forceActiveFocus(Qt.PopupFocusReason)
    }
    // Another question may follow at once; the dialog stays open for it.
    function choose(choice: int) {
        if (!asking) return
        answering = true
        prompt.answer(choice, forRest.visible && forRest.checked)
        answering = false
        forRest.checked = false
        if (asking) focusMain()
    }
    onClosed: if (asking && !answering) prompt.answer(1, false)

    // One copy of the two: its title, size and date, and its picture where it is an image.
    component CopyCard: Rectangle {
        id: side
        required property string title
        required property string details
        required property url thumbnail
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: sideColumn.implicitHeight + 2 * Theme.space3
        radius: Theme.cornerMedium
        color: Theme.surfaceContainer
        ColumnLayout {
            id: sideColumn
            anchors.fill: parent
            anchors.margins: Theme.space3
            spacing: Theme.space2
            Label {
                text: side.title
                textFormat: Text.PlainText
                color: Theme.textOnSurface
                font: Theme.titleSmall
            }
            RowLayout {
                spacing: Theme.space3
                Rectangle {
                    implicitWidth: 56
                    implicitHeight: 56
                    radius: 3
                    clip: true
                    color: Theme.surfaceContainerHighest
                    Icon {
                        anchors.centerIn: parent
                        visible: picture.status !== Image.Ready
                        name: dialog.canMerge || (dialog.prompt && dialog.prompt.isDir)
                              ? "folder" : "insert_drive_file"
                        color: dialog.canMerge ? Theme.folder : Theme.textOnSurfaceVariant
                        size: 32
                    }
                    Image {
                        id: picture
                        anchors.fill: parent
                        source: side.thumbnail
                        visible: status === Image.Ready
                        asynchronous: true
                        fillMode: Image.PreserveAspectCrop
                        sourceSize.width: 112
                        sourceSize.height: 112
                    }
                }
                Label {
                    text: side.details.replace(" \u00B7 ", "\n")
                    textFormat: Text.PlainText
                    color: Theme.textOnSurfaceVariant
                    font: Theme.bodySmall
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    Label {
        textFormat: Text.PlainText
        text: !dialog.prompt ? ""
              : dialog.canMerge
                ? qsTr("The folder \u201C%1\u201D already holds a folder named \u201C%2\u201D.\n"
                       + "Merge puts the incoming folder\u2019s items into it and asks about each name "
                       + "they share. Replacing puts the existing folder into the trash.")
                      .arg(dialog.prompt.destination).arg(dialog.prompt.name)
                : qsTr("The folder \u201C%1\u201D already holds %2 named \u201C%3\u201D.\n"
                       + "Replacing puts the existing one into the trash.")
                      .arg(dialog.prompt.destination)
                      .arg(dialog.prompt.isDir ? qsTr("a folder") : qsTr("an item"))
                      .arg(dialog.prompt.name)
        color: Theme.textOnSurfaceVariant
        font: Theme.bodyMedium
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.preferredWidth: 420
    }

    // The two copies side by side.
    RowLayout {
        objectName: "conflictCompare"
        visible: dialog.prompt !== null
                 && (dialog.prompt.incomingDetails.length > 0 || dialog.prompt.existingDetails.length > 0)
        spacing: Theme.space3
        Layout.fillWidth: true
        CopyCard {
            title: qsTr("Incoming")
            details: dialog.prompt ? dialog.prompt.incomingDetails : ""
            thumbnail: dialog.prompt ? dialog.prompt.incomingThumbnail : ""
        }
        CopyCard {
            title: qsTr("Already there")
            details: dialog.prompt ? dialog.prompt.existingDetails : ""
            thumbnail: dialog.prompt ? dialog.prompt.existingThumbnail : ""
        }
    }

    CheckBox {
        id: forRest
        visible: dialog.prompt !== null && dialog.prompt.more
        text: qsTr("Do this for the remaining conflicts")
        leftPadding: 0
    }

    buttons: [
        M3Button {
            objectName: "skipIdenticalButton"
            visible: dialog.prompt !== null && dialog.prompt.canSkipIdentical
            kind: "text"
            text: qsTr("Skip identical")
            onClicked: dialog.choose(4)
        },
        M3Button { kind: "text"; text: qsTr("Skip"); onClicked: dialog.choose(1) },
        M3Button { kind: "text"; text: qsTr("Keep both"); onClicked: dialog.choose(2) },
        M3Button {
            id: replaceButton
            kind: dialog.canMerge ? "text" : "filled"
            text: qsTr("Replace")
            onClicked: dialog.choose(0)
        },
        M3Button {
            id: mergeButton
            visible: dialog.canMerge
            kind: "filled"
            text: qsTr("Merge")
            onClicked: dialog.choose(3)
        }
    ]
}
