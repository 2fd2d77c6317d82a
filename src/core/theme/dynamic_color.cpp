#include "core/theme/dynamic_color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace velomere::theme::detail {
namespace {

// --- Contrast between tones (WCAG contrast ratio, computed from L*). ---

double ratioOfYs(double y1, double y2) {
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double toneA, double toneB) {
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

// The tone lighter than `tone` that reaches `ratio`, or -1 when even white falls short. The
// 0.4 margin absorbs the rounding of the final colour to 8-bit sRGB.
double lighterTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double darkY = yFromLstar(tone);
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1.0;
    const double result = lstarFromY(lightY) + 0.4;
    return result < 0 || result > 100 ? -1.0 : result;
}

double darkerTone(double tone, double ratio) {
    if (tone < 0.0 || tone > 100.0) return -1.0;
    const double lightY = yFromLstar(tone);
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    if (realContrast < ratio && std::abs(realContrast - ratio) > 0.04) return -1.0;
    const double result = lstarFromY(darkY) - 0.4;
    return result < 0 || result > 100 ? -1.0 : result;
}

double lighterToneOrWhite(double tone, double ratio) {
    const double lighter = lighterTone(tone, ratio);
    return lighter < 0.0 ? 100.0 : lighter;
}

double darkerToneOrBlack(double tone, double ratio) {
    const double darker = darkerTone(tone, ratio);
    return darker < 0.0 ? 0.0 : darker;
}

// Mid tones (just under 60) read better with light text even though dark text has more
// contrast on them.
bool tonePrefersLightForeground(double tone) {
    return roundHalfUp(tone) < 60.0;
}

// --- Role definitions. ---

// A value that depends on the contrast level: reduced (-1), standard (0), medium (0.5) and
// high (1), interpolated linearly in between.
struct ContrastCurve {
    double low;
    double normal;
    double medium;
    double high;

    double at(double level) const {
        auto lerp = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
        if (level <= -1.0) return low;
        if (level < 0.0) return lerp(low, normal, (level - (-1)) / 1);
        if (level < 0.5) return lerp(normal, medium, (level - 0) / 0.5);
        if (level < 1.0) return lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};

constexpr ContrastCurve constant(double value) {
    return {value, value, value, value};
}

struct NominalTone {
    ContrastCurve light;
    ContrastCurve dark;
};

constexpr NominalTone tones(double light, double dark) {
    return {constant(light), constant(dark)};
}

enum class Polarity { Nearer, Lighter, Darker };

// Keeps two roles (a container and its accent, or a fixed colour and its dim variant) at least
// `delta` tones apart, moving the farther one away from the background first.
struct ToneDeltaPair {
    Role roleA;
    Role roleB;
    double delta;
    Polarity polarity;
    bool stayTogether;  // when the farther role lands in the 50-60 band, move both out of it
};

using RoleOf = Role (*)(const DynamicScheme &);

template <Role R>
Role always(const DynamicScheme &) {
    return R;
}

// Accents are checked against the surface that is hardest to contrast with: the dimmest one in
// light mode, the brightest one in dark mode.
Role highestSurface(const DynamicScheme &s) {
    return s.dark ? Role::SurfaceBright : Role::SurfaceDim;
}

struct RoleDefinition {
    std::string_view name;
    PaletteId palette;
    NominalTone tone;
    RoleOf background = nullptr;
    RoleOf secondBackground = nullptr;
    std::optional<ContrastCurve> contrastCurve = std::nullopt;
    std::optional<ToneDeltaPair> toneDeltaPair = std::nullopt;
};

constexpr ContrastCurve kTextCurve = {4.5, 7, 11, 21};
constexpr ContrastCurve kAccentCurve = {3, 4.5, 7, 7};
constexpr ContrastCurve kContainerCurve = {1, 1, 3, 4.5};
constexpr ContrastCurve kOnContainerCurve = {3, 4.5, 7, 11};

// The four roles of one accent palette: accent, text on it, container, text on the container.
template <Role Accent, Role Container>
void addAccentRoles(std::vector<RoleDefinition> &defs, PaletteId palette,
                    std::array<std::string_view, 4> names) {
    const ToneDeltaPair pair = {Container, Accent, 10, Polarity::Nearer, false};
    defs.push_back({.name = names[0],
                    .palette = palette,
                    .tone = tones(40, 80),
                    .background = highestSurface,
                    .contrastCurve = kAccentCurve,
                    .toneDeltaPair = pair});
    defs.push_back({.name = names[1],
                    .palette = palette,
                    .tone = tones(100, 20),
                    .background = always<Accent>,
                    .contrastCurve = kTextCurve});
    defs.push_back({.name = names[2],
                    .palette = palette,
                    .tone = tones(90, 30),
                    .background = highestSurface,
                    .contrastCurve = kContainerCurve,
                    .toneDeltaPair = pair});
    defs.push_back({.name = names[3],
                    .palette = palette,
                    .tone = tones(30, 90),
                    .background = always<Container>,
                    .contrastCurve = kOnContainerCurve});
}

template <Role Fixed, Role FixedDim>
void addFixedRoles(std::vector<RoleDefinition> &defs, PaletteId palette,
                   std::array<std::string_view, 4> names) {
    const ToneDeltaPair pair = {Fixed, FixedDim, 10, Polarity::Lighter, true};
    defs.push_back({.name = names[0],
                    .palette = palette,
                    .tone = tones(90, 90),
                    .background = highestSurface,
                    .contrastCurve = kContainerCurve,
                    .toneDeltaPair = pair});
    defs.push_back({.name = names[1],
                    .palette = palette,
                    .tone = tones(80, 80),
                    .background = highestSurface,
                    .contrastCurve = kContainerCurve,
                    .toneDeltaPair = pair});
    // Text on fixed colours must work on both the fixed colour and its dim variant.
    defs.push_back({.name = names[2],
                    .palette = palette,
                    .tone = tones(10, 10),
                    .background = always<FixedDim>,
                    .secondBackground = always<Fixed>,
                    .contrastCurve = kTextCurve});
    defs.push_back({.name = names[3],
                    .palette = palette,
                    .tone = tones(30, 30),
                    .background = always<FixedDim>,
                    .secondBackground = always<Fixed>,
                    .contrastCurve = kOnContainerCurve});
}

std::vector<RoleDefinition> buildDefinitions() {
    using P = PaletteId;
    std::vector<RoleDefinition> defs;
    defs.reserve(kRoleCount);

    addAccentRoles<Role::Primary, Role::PrimaryContainer>(
        defs, P::Primary, {"primary", "onPrimary", "primaryContainer", "onPrimaryContainer"});
    defs.push_back({.name = "inversePrimary",
                    .palette = P::Primary,
                    .tone = tones(80, 40),
                    .background = always<Role::InverseSurface>,
                    .contrastCurve = kAccentCurve});
    addAccentRoles<Role::Secondary, Role::SecondaryContainer>(
        defs, P::Secondary,
        {"secondary", "onSecondary", "secondaryContainer", "onSecondaryContainer"});
    addAccentRoles<Role::Tertiary, Role::TertiaryContainer>(
        defs, P::Tertiary, {"tertiary", "onTertiary", "tertiaryContainer", "onTertiaryContainer"});
    addAccentRoles<Role::Error, Role::ErrorContainer>(
        defs, P::Error, {"error", "onError", "errorContainer", "onErrorContainer"});

    auto surface = [&](std::string_view name, PaletteId palette, NominalTone tone) {
        defs.push_back({.name = name, .palette = palette, .tone = tone});
    };
    auto text = [&](std::string_view name, PaletteId palette, NominalTone tone, RoleOf background,
                    ContrastCurve curve) {
        defs.push_back({.name = name,
                        .palette = palette,
                        .tone = tone,
                        .background = background,
                        .contrastCurve = curve});
    };
    surface("background", P::Neutral, tones(98, 6));
    text("onBackground", P::Neutral, tones(10, 90), always<Role::Background>, {3, 3, 4.5, 7});
    surface("surface", P::Neutral, tones(98, 6));
    text("onSurface", P::Neutral, tones(10, 90), highestSurface, kTextCurve);
    surface("surfaceVariant", P::NeutralVariant, tones(90, 30));
    text("onSurfaceVariant", P::NeutralVariant, tones(30, 80), highestSurface, kOnContainerCurve);
    // Higher contrast levels spread the surface tones further apart.
    surface("surfaceDim", P::Neutral, {{87, 87, 80, 75}, constant(6)});
    surface("surfaceBright", P::Neutral, {constant(98), {24, 24, 29, 34}});
    surface("surfaceContainerLowest", P::Neutral, {constant(100), {4, 4, 2, 0}});
    surface("surfaceContainerLow", P::Neutral, {{96, 96, 96, 95}, {10, 10, 11, 12}});
    surface("surfaceContainer", P::Neutral, {{94, 94, 92, 90}, {12, 12, 16, 20}});
    surface("surfaceContainerHigh", P::Neutral, {{92, 92, 88, 85}, {17, 17, 21, 25}});
    surface("surfaceContainerHighest", P::Neutral, {{90, 90, 84, 80}, {22, 22, 26, 30}});
    surface("inverseSurface", P::Neutral, tones(20, 90));
    text("inverseOnSurface", P::Neutral, tones(95, 20), always<Role::InverseSurface>, kTextCurve);
    text("outline", P::NeutralVariant, tones(50, 60), highestSurface, {1.5, 3, 4.5, 7});
    text("outlineVariant", P::NeutralVariant, tones(80, 30), highestSurface, kContainerCurve);
    defs.push_back({.name = "shadow", .palette = P::Neutral, .tone = tones(0, 0)});
    defs.push_back({.name = "scrim", .palette = P::Neutral, .tone = tones(0, 0)});
    surface("surfaceTint", P::Primary, tones(40, 80));

    addFixedRoles<Role::PrimaryFixed, Role::PrimaryFixedDim>(
        defs, P::Primary,
        {"primaryFixed", "primaryFixedDim", "onPrimaryFixed", "onPrimaryFixedVariant"});
    addFixedRoles<Role::SecondaryFixed, Role::SecondaryFixedDim>(
        defs, P::Secondary,
        {"secondaryFixed", "secondaryFixedDim", "onSecondaryFixed", "onSecondaryFixedVariant"});
    addFixedRoles<Role::TertiaryFixed, Role::TertiaryFixedDim>(
        defs, P::Tertiary,
        {"tertiaryFixed", "tertiaryFixedDim", "onTertiaryFixed", "onTertiaryFixedVariant"});
    return defs;
}

const RoleDefinition &definition(Role role) {
    static const std::vector<RoleDefinition> defs = buildDefinitions();
    return defs[static_cast<size_t>(role)];
}

double nominalTone(const DynamicScheme &s, Role role) {
    const NominalTone &tone = definition(role).tone;
    return (s.dark ? tone.dark : tone.light).at(s.contrastLevel);
}

// Pulls a pair out of the 50-60 band, where neither light nor dark text reaches enough
// contrast; the farther role keeps its distance from the nearer one.
void leaveMidBand(double expansionDir, double delta, double &nTone, double &fTone) {
    if (expansionDir > 0) {
        nTone = 60;
        fTone = std::max(fTone, nTone + delta * expansionDir);
    } else {
        nTone = 49;
        fTone = std::min(fTone, nTone + delta * expansionDir);
    }
}

double pairedTone(const DynamicScheme &s, Role role, const RoleDefinition &def,
                  const ToneDeltaPair &pair) {
    const bool aIsNearer = pair.polarity == Polarity::Nearer ||
                           (pair.polarity == Polarity::Lighter && !s.dark) ||
                           (pair.polarity == Polarity::Darker && s.dark);
    const Role nearer = aIsNearer ? pair.roleA : pair.roleB;
    const Role farther = aIsNearer ? pair.roleB : pair.roleA;
    // Dark schemes grow tones away from a dark background, light schemes shrink them.
    const double expansionDir = s.dark ? 1 : -1;
    const double delta = pair.delta;

    double nTone = nominalTone(s, nearer);
    double fTone = nominalTone(s, farther);
    const auto &nCurve = definition(nearer).contrastCurve;
    const auto &fCurve = definition(farther).contrastCurve;
    if (def.background && nCurve && fCurve) {
        const double bgTone = roleTone(s, def.background(s));
        const double nContrast = nCurve->at(s.contrastLevel);
        const double fContrast = fCurve->at(s.contrastLevel);
        if (ratioOfTones(bgTone, nTone) < nContrast) nTone = foregroundTone(bgTone, nContrast);
        if (ratioOfTones(bgTone, fTone) < fContrast) fTone = foregroundTone(bgTone, fContrast);
        // Reduced contrast settles on exactly the (lower) required ratio.
        if (s.contrastLevel < 0) {
            nTone = foregroundTone(bgTone, nContrast);
            fTone = foregroundTone(bgTone, fContrast);
        }
    }

    if ((fTone - nTone) * expansionDir < delta) {
        fTone = std::clamp(nTone + delta * expansionDir, 0.0, 100.0);
        if ((fTone - nTone) * expansionDir < delta) {
            nTone = std::clamp(fTone - delta * expansionDir, 0.0, 100.0);
        }
    }

    if (50 <= nTone && nTone < 60) {
        leaveMidBand(expansionDir, delta, nTone, fTone);
    } else if (50 <= fTone && fTone < 60) {
        if (pair.stayTogether) {
            leaveMidBand(expansionDir, delta, nTone, fTone);
        } else {
            fTone = expansionDir > 0 ? 60 : 49;
        }
    }
    return role == nearer ? nTone : fTone;
}

}  // namespace

double foregroundTone(double bgTone, double ratio) {
    const double lighter = lighterToneOrWhite(bgTone, ratio);
    const double darker = darkerToneOrBlack(bgTone, ratio);
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighter
                   : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

uint32_t TonalPalette::tone(double tone) const {
    // Near white the gamut is so thin that solving a yellow at tone 99 lands on an off-hue
    // colour; the midpoint of tones 98 and 100 stays yellow.
    if (tone == 99 && hue_ >= 105 && hue_ < 125) {
        const uint32_t a = this->tone(98);
        const uint32_t b = this->tone(100);
        auto mid = [&](int shift) {
            const double sum = ((a >> shift) & 255) + ((b >> shift) & 255);
            return static_cast<uint32_t>(roundHalfUp(sum / 2)) << shift;
        };
        return 0xFF000000u | mid(16) | mid(8) | mid(0);
    }
    return solveHct(hue_, chroma_, tone);
}

const TonalPalette &DynamicScheme::palette(PaletteId id) const {
    switch (id) {
        case PaletteId::Primary:
            return primary;
        case PaletteId::Secondary:
            return secondary;
        case PaletteId::Tertiary:
            return tertiary;
        case PaletteId::Neutral:
            return neutral;
        case PaletteId::NeutralVariant:
            return neutralVariant;
        case PaletteId::Error:
            break;
    }
    return error;
}

DynamicScheme makeTonalSpotScheme(uint32_t seedArgb, bool dark, double contrastLevel) {
    const Hct source = hctFromArgb(seedArgb);
    const double hue = source.hue;
    // Only the seed's hue carries over: chroma is fixed per palette, so a dull seed still gives
    // a lively primary and a vivid one does not make the surfaces loud.
    return {.source = source,
            .dark = dark,
            .contrastLevel = contrastLevel,
            .primary = {hue, 36.0},
            .secondary = {hue, 16.0},
            .tertiary = {std::fmod(hue + 60.0, 360.0), 24.0},
            .neutral = {hue, 6.0},
            .neutralVariant = {hue, 8.0},
            .error = {25.0, 84.0}};
}

std::string_view roleName(Role role) {
    return definition(role).name;
}

double roleTone(const DynamicScheme &s, Role role) {
    const RoleDefinition &def = definition(role);
    if (def.toneDeltaPair) return pairedTone(s, role, def, *def.toneDeltaPair);

    double answer = nominalTone(s, role);
    if (!def.background || !def.contrastCurve) return answer;

    const double bgTone = roleTone(s, def.background(s));
    const double desiredRatio = def.contrastCurve->at(s.contrastLevel);
    if (ratioOfTones(bgTone, answer) < desiredRatio || s.contrastLevel < 0) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    if (!def.secondBackground) return answer;

    const double bgTone2 = roleTone(s, def.secondBackground(s));
    const double upper = std::max(bgTone, bgTone2);
    const double lower = std::min(bgTone, bgTone2);
    if (ratioOfTones(upper, answer) >= desiredRatio &&
        ratioOfTones(lower, answer) >= desiredRatio) {
        return answer;
    }
    // No tone between the two backgrounds works: go above both or below both. (When both
    // backgrounds are light enough to want dark text, a lighter option can only exist for ratios
    // so low that a darker one exists too, so the darker side is always the answer there.)
    if (tonePrefersLightForeground(bgTone) || tonePrefersLightForeground(bgTone2)) {
        return lighterToneOrWhite(upper, desiredRatio);
    }
    return darkerToneOrBlack(lower, desiredRatio);
}

uint32_t roleArgb(const DynamicScheme &s, Role role) {
    return s.palette(definition(role).palette).tone(roleTone(s, role));
}

}  // namespace velomere::theme::detail
