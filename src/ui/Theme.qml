pragma Singleton
import QtQuick
import Velomere.Backend

// The Material 3 colour roles of the current theme. Every colour of the window comes from
// here. The theme controller fades its colours over 200 ms when the accent or the
// appearance changes, so bindings to these roles animate on their own. The "on" roles are
// named textOnX here (textOnSurface for onSurface): QML reserves names beginning with "on".
QtObject {
    readonly property bool dark: App.theme.dark
    readonly property var roles: App.theme.colors

    // Fixed colours that do not follow the accent.
    readonly property color folder: "#FFA000"
    readonly property color warning: "#FB8C00"

    readonly property color primary: roles.primary
    readonly property color textOnPrimary: roles.onPrimary
    readonly property color primaryContainer: roles.primaryContainer
    readonly property color textOnPrimaryContainer: roles.onPrimaryContainer
    readonly property color inversePrimary: roles.inversePrimary
    readonly property color secondary: roles.secondary
    readonly property color textOnSecondary: roles.onSecondary
    readonly property color secondaryContainer: roles.secondaryContainer
    readonly property color textOnSecondaryContainer: roles.onSecondaryContainer
    readonly property color tertiary: roles.tertiary
    readonly property color textOnTertiary: roles.onTertiary
    readonly property color tertiaryContainer: roles.tertiaryContainer
    readonly property color textOnTertiaryContainer: roles.onTertiaryContainer
    readonly property color error: roles.error
    readonly property color textOnError: roles.onError
    readonly property color errorContainer: roles.errorContainer
    readonly property color textOnErrorContainer: roles.onErrorContainer
    readonly property color background: roles.background
    readonly property color textOnBackground: roles.onBackground
    readonly property color surface: roles.surface
    readonly property color textOnSurface: roles.onSurface
    readonly property color surfaceVariant: roles.surfaceVariant
    readonly property color textOnSurfaceVariant: roles.onSurfaceVariant
    readonly property color surfaceDim: roles.surfaceDim
    readonly property color surfaceBright: roles.surfaceBright
    readonly property color surfaceContainerLowest: roles.surfaceContainerLowest
    readonly property color surfaceContainerLow: roles.surfaceContainerLow
    readonly property color surfaceContainer: roles.surfaceContainer
    readonly property color surfaceContainerHigh: roles.surfaceContainerHigh
    readonly property color surfaceContainerHighest: roles.surfaceContainerHighest
    readonly property color inverseSurface: roles.inverseSurface
    readonly property color textOnInverseSurface: roles.inverseOnSurface
    readonly property color outline: roles.outline
    readonly property color outlineVariant: roles.outlineVariant
    readonly property color shadow: roles.shadow
    readonly property color scrim: roles.scrim
    readonly property color surfaceTint: roles.surfaceTint
}
