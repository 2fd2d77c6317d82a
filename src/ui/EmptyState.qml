import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// What a list shows when it has nothing to show: an icon, a headline, one line saying why or
// what to do, an optional action button and an optional second, quieter one. Centre it in the
// list's place.
ColumnLayout {
    id: empty
    property string iconName: "inbox"
    property string headline
    property string text
    // The action button's label; no button when empty.
    property string actionText
    property string actionIcon
    // A second way out beside the action, as a text button; none when empty.
    property string secondaryText
    signal action()
    signal secondaryAction()

    // Puts the focus on the action button (the keyboard's way into an empty list).
    function focusAction(reason: int) {
        if (actionButton.visible) actionButton.forceActiveFocus(reason)
        else if (secondaryButton.visible) secondaryButton.forceActiveFocus(reason)
    }
    readonly property bool actionFocused: actionButton.activeFocus || secondaryButton.activeFocus

    spacing: Theme.space2
    width: Math.min(implicitWidth, parent ? parent.width - 2 * Theme.space5 : implicitWidth)

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        Layout.bottomMargin: Theme.space2
        implicitWidth: 72
        implicitHeight: 72
        radius: Theme.cornerFull(height)
        color: Theme.surfaceContainerHigh
        Icon {
            anchors.centerIn: parent
            name: empty.iconName
            size: 36
            color: Theme.textOnSurfaceVariant
        }
    }
    Label {
        objectName: "emptyHeadline"
        visible: empty.headline.length > 0
        text: empty.headline
        textFormat: Text.PlainText
        color: Theme.textOnSurface
        font: Theme.titleLarge
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 480
    }
    Label {
        visible: empty.text.length > 0
        text: empty.text
        textFormat: Text.PlainText
        color: Theme.textOnSurfaceVariant
        font: Theme.bodyMedium
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 480
    }
    M3Button {
        id: actionButton
        visible: empty.actionText.length > 0
        kind: "tonal"
        text: empty.actionText
        iconName: empty.actionIcon
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.space2
        onClicked: empty.action()
    }
    M3Button {
        id: secondaryButton
        visible: empty.secondaryText.length > 0
        kind: "text"
        text: empty.secondaryText
        Layout.alignment: Qt.AlignHCenter
        onClicked: empty.secondaryAction()
    }
}
