/*
 * Turns an accent name into a list of named colours: paletteColor() looks up the seed, and
 * buildAppTheme() has the tonal-spot generator derive the roles from it.
 */
#include "core/theme/app_theme.h"

#include "core/theme/material_color.h"

namespace velomere {

const QString kDefaultAccent = QStringLiteral("Teal");

const QList<AccentColor> &accentPalette() {
    // The 500 shades of the Material Design 2014 palette (deep purple and deep orange).
    static const QList<AccentColor> palette = {
        {QStringLiteral("Teal"), 0xFF009688},
        {QStringLiteral("Blue"), 0xFF2196F3},
        {QStringLiteral("Indigo"), 0xFF3F51B5},
        {QStringLiteral("Purple"), 0xFF673AB7},
        {QStringLiteral("Pink"), 0xFFE91E63},
        {QStringLiteral("Red"), 0xFFF44336},
        {QStringLiteral("Orange"), 0xFFFF5722},
        {QStringLiteral("Green"), 0xFF4CAF50},
    };
    return palette;
}

QString rgbText(Argb argb) {
    // Padding to six digits keeps leading zeros: 0xFF009688 is masked to 0x009688 and gives
    // "#009688".
    return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

Argb paletteColor(const QString &name) {
    for (const AccentColor &accent : accentPalette()) {
        // The match is case-sensitive, so "blue" misses and falls through to the first entry.
        if (accent.name == name) return accent.argb;
    }
    // The first entry is the fallback, so it has to stay the one kDefaultAccent names.
    return accentPalette().first().argb;
}

AppTheme buildAppTheme(const QString &accentName, Brightness brightness) {
    AppTheme theme;
    theme.brightness = brightness;
    const auto scheme =
        theme::tonalSpotScheme(paletteColor(accentName), brightness == Brightness::Dark);
    // Roles are appended in the generator's order.
    for (const auto &role : scheme) {
        theme.roles.append({QString::fromStdString(role.name), Argb(role.argb)});
    }
    return theme;
}

}  // namespace velomere
