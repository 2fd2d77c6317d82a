// The eight accent colours and the light and dark themes generated from them.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace velomere {

struct AccentColor {
    QString name;
    QColor color;
};

// The accents in the order the settings page shows them; Teal is the default.
const QList<AccentColor> &accentPalette();
extern const QString kDefaultAccent;

// The palette colour of that name; Teal for a name that is not in the palette.
QColor paletteColor(const QString &name);

enum class Brightness { Light, Dark };

// A theme of the app: the Material 3 colour roles generated from an accent as seed colour.
struct AppTheme {
    Brightness brightness = Brightness::Light;
    QList<QPair<QString, QColor>> roles;  // role name (lowerCamelCase) and colour, in order

    QColor role(const QString &name) const;
    // Role name → colour, for QML.
    QVariantMap toVariantMap() const;
};

// The theme whose colours are the tonal-spot scheme (standard contrast) of the accent's colour.
AppTheme buildAppTheme(const QString &accentName, Brightness brightness);

}  // namespace velomere
