import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velomere

// One row of a Material 3 list: a leading icon or thumbnail, a headline and an optional
// supporting line, trailing meta text and trailing actions (the children). 56 units high with
// one line, 72 with two; 16-unit insets; hover, press and focus state layers. A row that does
// something when activated (`clickable`) takes the focus and activates with Space or Enter;
// otherwise only its actions take the focus. Screen readers meet a list item either way.
// The dense variant (48 units, 8-unit gaps, a 14-unit headline) is for long file lists, with a
// leading control (a checkbox) before the icon; a selected row is drawn highlighted, and the
// row a list's keys act on (`current`) carries the focus ring while the list has the focus.
ItemDelegate {
    id: row
    property string iconName
    property color iconColor: Theme.textOnSurfaceVariant
    property real iconOpacity: 1
    // An image instead of the icon (a local file URL); falls back to the icon when unreadable.
    property url thumbnail
    // The width of the icon or thumbnail's place; a list whose rows mix both sets it, so that
    // their names line up (by default it follows what the row shows).
    property real mediaWidth: dense ? 32 : String(thumbnail).length > 0 ? 40 : 24
    property string headline
    property string supportingText
    property string trailingText
    property bool clickable: false
    property bool dense: false
    // The row the list's keyboard cursor is on, while the focus came from the keyboard.
    property bool current: false
    // Elide the headline in the middle (a file name keeps its extension) or at its end.
    property int headlineElide: Text.ElideRight
    // A headline cut short shows whole in a tooltip while the pointer is on the row.
    property bool headlineTip: false
    readonly property bool headlineTruncated: headlineLabel.truncated
    default property alias actions: actionRow.data
    // Controls before the icon, such as a selection checkbox.
    property alias leading: leadingRow.data

    readonly property bool twoLine: supportingText.length > 0

    implicitHeight: dense ? Theme.rowHeight : twoLine ? Theme.listItemTwoLineHeight : Theme.listItemHeight
    implicitWidth: 320
    hoverEnabled: true
    focusPolicy: clickable ? Qt.StrongFocus : Qt.NoFocus
    enabled: true
    text: headline

    Accessible.role: Accessible.ListItem
    Accessible.name: supportingText.length > 0 ? headline + ", " + supportingText : headline
    Accessible.onPressAction: if (clickable) clicked()
    // A row that does nothing itself leaves Enter to the list around it.
    Keys.onReturnPressed: (event) => { if (clickable) clicked(); else event.accepted = false }
    Keys.onEnterPressed: (event) => { if (clickable) clicked(); else event.accepted = false }

    background: Item {
        Rectangle {
            anchors.fill: parent
            visible: row.highlighted
            color: Theme.secondaryContainer
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.textOnSurface
            opacity: !row.clickable ? (row.hovered ? 0.04 : 0)
                   : row.pressed ? 0.12 : row.visualFocus ? 0.12 : row.hovered ? 0.08 : 0
        }
        FocusRing {
            visible: row.visualFocus || row.current
            inside: true
        }
    }

    // Built at once rather than deferred: the actions' aliases and the icon's fallback reach
    // into it by id, and a list item always shows it.
    contentItem: RowLayout { // qmllint disable deferred-property-id
        // Above a pointer area that a row may lay over itself (a file row's clicks).
        z: 1
        spacing: row.dense ? Theme.space2 : Theme.space4
        RowLayout {
            id: leadingRow
            spacing: 0
            visible: children.length > 0
        }
        Item {
            Layout.preferredWidth: row.mediaWidth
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
                // A file changed under the same URL must show its new picture.
                cache: false
                fillMode: Image.PreserveAspectCrop
            }
            Icon {
                anchors.centerIn: parent
                visible: !thumb.visible
                name: row.iconName
                size: row.dense ? 20 : 24
                color: row.iconColor
                opacity: row.iconOpacity
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                id: headlineLabel
                text: row.headline
                textFormat: Text.PlainText
                color: Theme.textOnSurface
                font.pixelSize: row.dense ? Theme.bodyMedium.pixelSize : Theme.bodyLarge.pixelSize
                elide: row.headlineElide
                maximumLineCount: 1
                Layout.fillWidth: true
                HoverTip {
                    target: headlineLabel
                    text: row.headline
                    wanted: row.headlineTip && row.hovered && headlineLabel.truncated
                }
            }
            Label {
                visible: row.twoLine
                text: row.supportingText
                textFormat: Text.PlainText
                color: Theme.textOnSurfaceVariant
                font: Theme.bodyMedium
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
            font: Theme.bodySmall
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            Layout.maximumWidth: 220
        }
        RowLayout {
            id: actionRow
            spacing: Theme.space1
        }
    }
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    topPadding: 0
    bottomPadding: 0
}
