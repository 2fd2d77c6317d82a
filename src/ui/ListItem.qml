import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// One row of a Material 3 list: a leading icon or thumbnail, a headline and an optional
// supporting line, trailing meta text and trailing actions (the children). 56 units high with
// one line, 72 with two; 16-unit insets; hover, press and focus state layers. A row that does
// something when activated (`clickable`) takes the focus and activates with Space or Enter;
// otherwise only its actions take the focus. Screen readers meet a list item either way.
ItemDelegate {
    id: row
    property string iconName
    property color iconColor: Theme.textOnSurfaceVariant
    property real iconOpacity: 1
    // An image instead of the icon (a local file URL); falls back to the icon when unreadable.
    property url thumbnail
    property string headline
    property string supportingText
    property string trailingText
    property bool clickable: false
    default property alias actions: actionRow.data

    readonly property bool twoLine: supportingText.length > 0

    implicitHeight: twoLine ? 72 : 56
    implicitWidth: 320
    hoverEnabled: true
    focusPolicy: clickable ? Qt.StrongFocus : Qt.NoFocus
    enabled: true
    text: headline

    Accessible.role: Accessible.ListItem
    Accessible.name: supportingText.length > 0 ? headline + ", " + supportingText : headline
    Accessible.onPressAction: if (clickable) clicked()
    Keys.onReturnPressed: if (clickable) clicked()
    Keys.onEnterPressed: if (clickable) clicked()

    background: Item {
        Rectangle {
            anchors.fill: parent
            color: Theme.textOnSurface
            opacity: !row.clickable ? (row.hovered ? 0.04 : 0)
                   : row.pressed ? 0.12 : row.visualFocus ? 0.12 : row.hovered ? 0.08 : 0
        }
        FocusRing {
            visible: row.visualFocus
            inside: true
        }
    }

    // Built at once rather than deferred: the actions' alias and the icon's fallback reach
    // into it by id, and a list item always shows it.
    contentItem: RowLayout { // qmllint disable deferred-property-id
        spacing: 16
        Item {
            Layout.preferredWidth: String(row.thumbnail).length > 0 ? 40 : 24
            Layout.preferredHeight: Layout.preferredWidth
            visible: row.iconName.length > 0 || String(row.thumbnail).length > 0
            Image {
                id: thumb
                anchors.fill: parent
                visible: status === Image.Ready
                source: row.thumbnail
                sourceSize.width: 80
                sourceSize.height: 80
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
            Icon {
                anchors.centerIn: parent
                visible: !thumb.visible
                name: row.iconName
                color: row.iconColor
                opacity: row.iconOpacity
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: row.headline
                textFormat: Text.PlainText
                color: Theme.textOnSurface
                font.pixelSize: 16
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Label {
                visible: row.twoLine
                text: row.supportingText
                textFormat: Text.PlainText
                color: Theme.textOnSurfaceVariant
                font.pixelSize: 14
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }
        Label {
            visible: row.trailingText.length > 0
            text: row.trailingText
            textFormat: Text.PlainText
            color: Theme.textOnSurfaceVariant
            font.pixelSize: 12
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            Layout.maximumWidth: 220
        }
        RowLayout {
            id: actionRow
            spacing: 4
        }
    }
    leftPadding: 16
    rightPadding: 16
    topPadding: 0
    bottomPadding: 0
}
