// The eight accent colours and the light and dark themes generated from them.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

namespace velomere {

// Colours are 0xAARRGGBB values here: the theme is plain arithmetic that the command line
// uses too, and only the window turns them into the toolkit's colours.
using Argb = quint32;

// "#RRGGBB" (upper case), the alpha left out.
QString rgbText(Argb argb);

struct AccentColor {
    QString name;
    Argb argb;
};

// The accents in the order the settings page shows them; Teal is the default.
const QList<AccentColor> &accentPalette();
extern const QString kDefaultAccent;

// The palette colour of that name; Teal for a name that is not in the palette.
Argb paletteColor(const QString &name);

enum class Brightness { Light, Dark };

// A theme of the app: the Material 3 colour roles generated from an accent as seed colour.
struct AppTheme {
    Brightness brightness = Brightness::Light;
    QList<QPair<QString, Argb>> roles;  // role name (lowerCamelCase) and colour, in order
};

// The theme whose colours are the tonal-spot scheme (standard contrast) of the accent's colour.
AppTheme buildAppTheme(const QString &accentName, Brightness brightness);

}  // namespace velomere
