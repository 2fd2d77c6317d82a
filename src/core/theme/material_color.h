// Material 3 colour roles for the app theme: derives every role of the tonal-spot scheme at
// standard contrast from one accent colour, the way Material's own colour system does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velomere::theme {

struct SchemeRole {
    std::string name;
    uint32_t argb;  // 0xFFRRGGBB
};

// All Material 3 colour roles of the tonal-spot scheme (contrast level 0) for a seed colour,
// in light (dark=false) or dark (dark=true). Names are lowerCamelCase, in this order:
// primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary,
// secondary, onSecondary, secondaryContainer, onSecondaryContainer,
// tertiary, onTertiary, tertiaryContainer, onTertiaryContainer,
// error, onError, errorContainer, onErrorContainer,
// background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant,
// surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
// surfaceContainerHigh, surfaceContainerHighest, inverseSurface, inverseOnSurface,
// outline, outlineVariant, shadow, scrim, surfaceTint
std::vector<SchemeRole> tonalSpotScheme(uint32_t seedArgb, bool dark);

}  // namespace velomere::theme
