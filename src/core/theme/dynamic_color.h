// Material's dynamic colour model: tonal palettes, the colour roles of a scheme and the contrast
// rules that settle each role's tone against the roles it is drawn on.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/theme/hct.h"

namespace velomere::theme::detail {

// Every colour of one hue and chroma, indexed by tone.
class TonalPalette {
public:
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }
    uint32_t tone(double tone) const;

private:
    double hue_;
    double chroma_;
};

enum class PaletteId { Primary, Secondary, Tertiary, Neutral, NeutralVariant, Error };

struct DynamicScheme {
    Hct source;
    bool dark;
    double contrastLevel;  // -1 (reduced) .. 0 (standard) .. 1 (high)
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    const TonalPalette &palette(PaletteId id) const;
};

DynamicScheme makeTonalSpotScheme(uint32_t seedArgb, bool dark, double contrastLevel);

// The public roles come first, in the order tonalSpotScheme() reports them; the fixed roles
// (same tone in light and dark) follow.
enum class Role {
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    InversePrimary,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
    Background,
    OnBackground,
    Surface,
    OnSurface,
    SurfaceVariant,
    OnSurfaceVariant,
    SurfaceDim,
    SurfaceBright,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    InverseSurface,
    InverseOnSurface,
    Outline,
    OutlineVariant,
    Shadow,
    Scrim,
    SurfaceTint,
    PrimaryFixed,
    PrimaryFixedDim,
    OnPrimaryFixed,
    OnPrimaryFixedVariant,
    SecondaryFixed,
    SecondaryFixedDim,
    OnSecondaryFixed,
    OnSecondaryFixedVariant,
    TertiaryFixed,
    TertiaryFixedDim,
    OnTertiaryFixed,
    OnTertiaryFixedVariant,
};

inline constexpr int kPublicRoleCount = static_cast<int>(Role::SurfaceTint) + 1;
inline constexpr int kRoleCount = static_cast<int>(Role::OnTertiaryFixedVariant) + 1;

std::string_view roleName(Role role);  // lowerCamelCase, e.g. "onPrimaryContainer"
double roleTone(const DynamicScheme &scheme, Role role);
uint32_t roleArgb(const DynamicScheme &scheme, Role role);

// The tone for text or icons on a background of `bgTone` that reaches the contrast `ratio`, on
// the side (lighter or darker) the background suits; when neither side reaches it, the side that
// comes closer.
double foregroundTone(double bgTone, double ratio);

}  // namespace velomere::theme::detail
