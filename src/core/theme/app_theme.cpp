#include "core/theme/app_theme.h"

#include "core/theme/material_color.h"

namespace velomere {

const QString kDefaultAccent = QStringLiteral("Teal");

const QList<AccentColor> &accentPalette() {
    // The 500 shades of the Material Design 2014 palette (deep purple and deep orange).
    static const QList<AccentColor> palette = {
        {QStringLiteral("Teal"), QColor(0x00, 0x96, 0x88)},
        {QStringLiteral("Blue"), QColor(0x21, 0x96, 0xF3)},
        {QStringLiteral("Indigo"), QColor(0x3F, 0x51, 0xB5)},
        {QStringLiteral("Purple"), QColor(0x67, 0x3A, 0xB7)},
        {QStringLiteral("Pink"), QColor(0xE9, 0x1E, 0x63)},
        {QStringLiteral("Red"), QColor(0xF4, 0x43, 0x36)},
        {QStringLiteral("Orange"), QColor(0xFF, 0x57, 0x22)},
        {QStringLiteral("Green"), QColor(0x4C, 0xAF, 0x50)},
    };
    return palette;
}

QColor paletteColor(const QString &name) {
    for (const AccentColor &accent : accentPalette()) {
        if (accent.name == name) return accent.color;
    }
    return accentPalette().first().color;
}

QColor AppTheme::role(const QString &name) const {
    for (const auto &[roleName, color] : roles) {
        if (roleName == name) return color;
    }
    return {};
}

QVariantMap AppTheme::toVariantMap() const {
    QVariantMap map;
    for (const auto &[roleName, color] : roles) map.insert(roleName, color);
    return map;
}

AppTheme buildAppTheme(const QString &accentName, Brightness brightness) {
    AppTheme theme;
    theme.brightness = brightness;
    const auto scheme =
        theme::tonalSpotScheme(paletteColor(accentName).rgba(), brightness == Brightness::Dark);
    for (const auto &role : scheme) {
        theme.roles.append({QString::fromStdString(role.name), QColor::fromRgba(role.argb)});
    }
    return theme;
}

}  // namespace velomere
