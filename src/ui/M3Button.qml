import QtQuick
import QtQuick.Controls
import Velomere

// A Material 3 common button: "filled", "tonal", "outlined" or "text", with a sentence-case
// label and an optional leading icon (Material Icons ligature name).
Button {
    id: button
    property string kind: "filled"
    property string iconName
    // A different label colour, for buttons on an inverse surface (snack bars).
    property color contentColorOverride: "transparent"
    // What the button does, shown on hover and keyboard focus; none when empty.
    property string tip

    HoverTip {
        target: button
        text: button.tip
        wanted: button.hovered || button.visualFocus
    }
    readonly property color contentColor: {
        if (!enabled) return Theme.textOnSurface
        if (contentColorOverride.a > 0) return contentColorOverride
        switch (kind) {
        case "filled": return Theme.textOnPrimary
        case "tonal": return Theme.textOnSecondaryContainer
        default: return Theme.primary
        }
    }
    readonly property color containerColor: {
        if (kind === "filled") return enabled ? Theme.primary : Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.12)
        if (kind === "tonal") return enabled ? Theme.secondaryContainer : Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.12)
        return "transparent"
    }

    implicitHeight: Theme.controlHeight
    // The Material style insets its buttons by 6 above and below; a Material 3 button's
    // container is the full 40.
    topInset: 0
    bottomInset: 0
    // Qt 6.4 does not mark Item's properties final, so the compiler cannot trust the content
    // item's width: this binding stays interpreted.
    implicitWidth: Math.max(64, contentItem.implicitWidth + leftPadding + rightPadding) // qmllint disable compiler
    leftPadding: kind === "text" ? Theme.space3 : (iconName.length > 0 ? Theme.space4 : Theme.space5)
    rightPadding: kind === "text" ? (iconName.length > 0 ? Theme.space4 : Theme.space3) : Theme.space5
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    font.pixelSize: Theme.labelLarge.pixelSize
    font.weight: Theme.labelLarge.weight
    font.capitalization: Font.MixedCase
    font.letterSpacing: 0.1
    focusPolicy: Qt.StrongFocus

    // Enter presses the focused button, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    background: Rectangle {
        implicitHeight: Theme.controlHeight
        radius: Theme.cornerFull(height)
        color: button.containerColor
        border.width: button.kind === "outlined" ? 1 : 0
        border.color: button.enabled ? Theme.outline
                                     : Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: Theme.cornerFull(height)
            color: button.contentColor
            opacity: !button.enabled ? 0 : button.down ? 0.12 : (button.hovered || button.visualFocus) ? 0.08 : 0
        }
        FocusRing {
            visible: button.visualFocus
            controlRadius: Theme.cornerFull(parent.height)
        }
    }
    contentItem: Row {
        spacing: Theme.space2
        Icon {
            visible: button.iconName.length > 0
            name: button.iconName
            size: 18
            color: button.contentColor
            opacity: button.enabled ? 1 : 0.38
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: button.text
            font: button.font
            color: button.contentColor
            opacity: button.enabled ? 1 : 0.38
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
