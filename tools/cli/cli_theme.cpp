// `scheme ACCENT light|dark`: the colour roles of a theme as "#RRGGBB" texts.
#include "cli.h"
#include "core/theme/app_theme.h"

namespace velomere::cli {
namespace {

// Builds the app's theme from an accent and a brightness and prints its colour roles as one JSON
// object, role name to colour text.
const Command scheme(QStringLiteral("scheme"), QStringLiteral("ACCENT light|dark"),
                     [](Context &context) -> QCoro::Task<int> {
                         const QString mode = context.arg(1);
                         // Checked before the theme is built, because the choice below takes
                         // anything but "dark" as light: a typing error such as "drak" would
                         // silently give the light colours.
                         if (mode != QLatin1String("light") && mode != QLatin1String("dark"))
                             throw UsageError{QStringLiteral("mode must be light or dark")};
                         const AppTheme theme = buildAppTheme(
                             context.arg(0),
                             mode == QLatin1String("dark") ? Brightness::Dark : Brightness::Light);
                         nlohmann::ordered_json object;
                         for (const auto &[name, color] : theme.roles)
                             object[name.toStdString()] = rgbText(color).toStdString();
                         printJson(object);
                         co_return 0;
                     });

}  // namespace
}  // namespace velomere::cli
