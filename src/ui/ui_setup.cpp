#include "ui/ui_setup.h"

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
    QFontDatabase::addApplicationFont(QStringLiteral(":/Velomere/MaterialIcons-Regular.ttf"));
    // The QML engine keeps compiled files in the user's cache folder; a profile keeps its own.
    if (const auto profile = platform::profileFolder();
        profile && !qEnvironmentVariableIsSet("QML_DISK_CACHE_PATH"))
        qputenv("QML_DISK_CACHE_PATH", (*profile + QStringLiteral("/cache/qmlcache")).toUtf8());
}

}  // namespace velomere
