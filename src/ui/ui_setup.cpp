/*
 * Applies application-wide Qt settings; main calls it before the event loop starts the stores and
 * the window.
 */
#include "ui/ui_setup.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickStyle>

#include "core/build_config.h"

namespace velomere {

void setUpToolkit() {
    // A default-constructed QSettings finds its storage by the organization and application names,
    // so changing either one leaves saved preferences behind.
    QGuiApplication::setOrganizationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELOMERE_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Velomere/MaterialIcons-Regular.ttf"));
}

}  // namespace velomere
