#include "ui/ui_setup.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>

#include "core/build_config.h"
#include "core/platform.h"

namespace velomere {

void setUpToolkit() {
    QGuiApplication::setOrganizationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELOMERE_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Once per process: each call would load the files again.
    static const bool fontsLoaded = [] {
        for (const char *file :
             {"MaterialIcons-Regular", "Roboto-Regular", "Roboto-Medium", "Roboto-Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/Velomere/%1.ttf").arg(file));
        return true;
    }();
    Q_UNUSED(fontsLoaded);
    // Text outside the controls takes the application's font; the Material style picks Roboto
    // for its controls itself once the family is there (it is loaded before the first QML).
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Roboto")});
    QGuiApplication::setFont(font);
    // The QML engine keeps compiled files in the user's cache folder; a profile keeps its own.
    if (const auto profile = platform::profileFolder();
        profile && !qEnvironmentVariableIsSet("QML_DISK_CACHE_PATH"))
        qputenv("QML_DISK_CACHE_PATH", (*profile + QStringLiteral("/cache/qmlcache")).toUtf8());
}

}  // namespace velomere
