pragma Singleton
import QtQuick
import Velomere.Backend

// The window's design tokens: the Material 3 colour roles of the current theme, the type scale,
// the spacing steps and the corner shapes. Every colour, text size, gap and corner of the
// window comes from here.
//
// Colours: the theme controller fades them over 200 ms when the accent or the appearance
// changes, so bindings to these roles animate on their own. The "on" roles are named textOnX
// here (textOnSurface for onSurface): QML reserves names beginning with "on".
QtObject {
    readonly property bool dark: App.theme.dark
    readonly property themeColors roles: App.theme.colors

    // The type scale of Material 3: each role's size and weight as a font. A text takes its
    // role whole (font: Theme.bodyMedium), or its pixelSize and weight where it changes one
    // more property of the font (bold for a state). Wrapped text keeps the font's own line
    // spacing: no text block sets a line height.
    readonly property font displaySmall: Qt.font({ pixelSize: 36, weight: Font.Normal })
    readonly property font headlineLarge: Qt.font({ pixelSize: 32, weight: Font.Normal })
    readonly property font headlineMedium: Qt.font({ pixelSize: 28, weight: Font.Normal })
    readonly property font headlineSmall: Qt.font({ pixelSize: 24, weight: Font.Normal })
    readonly property font titleLarge: Qt.font({ pixelSize: 22, weight: Font.Normal })
    readonly property font titleMedium: Qt.font({ pixelSize: 16, weight: Font.Medium })
    readonly property font titleSmall: Qt.font({ pixelSize: 14, weight: Font.Medium })
    readonly property font bodyLarge: Qt.font({ pixelSize: 16, weight: Font.Normal })
    readonly property font bodyMedium: Qt.font({ pixelSize: 14, weight: Font.Normal })
    readonly property font bodySmall: Qt.font({ pixelSize: 12, weight: Font.Normal })
    readonly property font labelLarge: Qt.font({ pixelSize: 14, weight: Font.Medium })
    readonly property font labelMedium: Qt.font({ pixelSize: 12, weight: Font.Medium })
    readonly property font labelSmall: Qt.font({ pixelSize: 11, weight: Font.Medium })


    // Spacing: paddings, margins and gaps between items, on a 4-pixel grid.
    readonly property int space1: 4
    readonly property int space2: 8
    readonly property int space3: 12
    readonly property int space4: 16
    readonly property int space5: 24
    readonly property int space6: 32

    // Corner radii of the shape scale. Fully rounded ends (a pill, a circle) are half the
    // item's height: cornerFull(height).
    readonly property int cornerExtraSmall: 4
    readonly property int cornerSmall: 8
    readonly property int cornerMedium: 12
    readonly property int cornerLarge: 16
    readonly property int cornerExtraLarge: 28
    function cornerFull(size: real): real { return size / 2 }

    // Heights of the building blocks.
    readonly property int controlHeight: 40  // buttons, icon buttons, segmented buttons, drop-downs
    readonly property int rowHeight: 48  // dense list rows, menu items, the snack bar
    readonly property int listItemHeight: 56
    readonly property int listItemTwoLineHeight: 72
    readonly property int fieldHeight: 56  // text fields
    readonly property int appBarHeight: 64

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
