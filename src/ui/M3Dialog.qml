import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Velomere

// A Material 3 basic dialog: 28-unit corners, a headline, body text or content, and buttons
// at the bottom right. Modal, centred on the window.
Dialog {
    id: dialog
    property string headline
    property string message
    default property alias content: body.data
    property alias buttons: buttonRow.data

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 48 : 560, 520)
    padding: Theme.space5
    topPadding: Theme.space5
    bottomPadding: Theme.space5

    // The scrim: 32 % of the scrim colour in light mode. Over a dark surface that black barely
    // shows, so the dark mode dims more, enough to see that the window behind is out of reach.
    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, Theme.dark ? 0.6 : 0.32)
    }

    background: Rectangle {
        radius: Theme.cornerExtraLarge
        color: Theme.surfaceContainerHigh
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: 6
        }
    }
    header: Label {
        visible: dialog.headline.length > 0
        text: dialog.headline
        textFormat: Text.PlainText
        leftPadding: Theme.space5
        rightPadding: Theme.space5
        topPadding: Theme.space5
        font: Theme.headlineSmall
        color: Theme.textOnSurface
        wrapMode: Text.Wrap
    }
    // The body and the button row carry the ids the aliases reach, so they are built at once
    // rather than deferred; they are always shown, so nothing is lost.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        id: body
        spacing: Theme.space4
        Label {
            visible: dialog.message.length > 0
            text: dialog.message
            textFormat: Text.PlainText
            color: Theme.textOnSurfaceVariant
            font: Theme.bodyMedium
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.preferredWidth: 420
        }
    }
    footer: Item {
        implicitHeight: buttonRow.implicitHeight + Theme.space5
        RowLayout {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: Theme.space5
            anchors.top: parent.top
            spacing: Theme.space2
        }
    }
}
