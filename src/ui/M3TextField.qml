import QtQuick
import QtQuick.Controls
import Velomere

// A Material 3 outlined text field whose label rests inside the field and floats onto the
// outline once the field has focus or text.
TextField {
    id: field
    property string label
    // The colour behind the field, which the floated label's notch is cut in.
    property color backdrop: Theme.surface
    readonly property bool floated: activeFocus || text.length > 0
    readonly property bool keyboardFocus: activeFocus && (focusReason === Qt.TabFocusReason
                                                           || focusReason === Qt.BacktabFocusReason)

    implicitHeight: Theme.fieldHeight
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    topPadding: Theme.space4
    bottomPadding: Theme.space4
    font: Theme.bodyLarge
    color: Theme.textOnSurface
    selectionColor: Theme.primary
    selectedTextColor: Theme.textOnPrimary
    placeholderText: ""
    verticalAlignment: TextInput.AlignVCenter
    activeFocusOnTab: true

    Accessible.role: Accessible.EditableText
    Accessible.name: label

    // Built at once rather than deferred: the outline's notch follows the label by id, and a
    // field always shows both.
    background: Item { // qmllint disable deferred-property-id
        implicitHeight: Theme.fieldHeight
        implicitWidth: 200
        Rectangle {
            anchors.fill: parent
            radius: Theme.cornerExtraSmall
            color: "transparent"
            border.width: field.activeFocus ? 2 : 1
            border.color: !field.enabled ? Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.12)
                          : field.activeFocus ? Theme.primary
                          : field.hovered ? Theme.textOnSurface : Theme.outline
        }
        // The label, with a notch of the surface colour where it crosses the outline.
        Rectangle {
            x: 12
            y: labelText.y + labelText.height / 2 - height / 2
            width: labelText.implicitWidth + 8
            height: 4
            color: field.floated ? field.backdrop : "transparent"
            visible: field.label.length > 0
        }
        FocusRing {
            visible: field.keyboardFocus
            controlRadius: 4
        }
        Text {
            id: labelText
            text: field.label
            x: 16
            y: field.floated ? -height / 2 : (parent.height - height) / 2
            font.pixelSize: field.floated ? Theme.bodySmall.pixelSize : Theme.bodyLarge.pixelSize
            color: !field.enabled ? Theme.textOnSurface
                   : field.activeFocus ? Theme.primary : Theme.textOnSurfaceVariant
            opacity: field.enabled ? 1 : 0.38
            Behavior on y { NumberAnimation { duration: 120 } }
            Behavior on font.pixelSize { NumberAnimation { duration: 120 } }
        }
    }
}
