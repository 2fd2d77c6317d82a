#include "ui/ui_setup.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>

#include "app/app_registry.h"
#include "core/build_config.h"
#include "data/thumbs/phone_thumbnails.h"
#include "ui/phone_thumbnail_provider.h"

namespace velomere {

void setUpToolkit() {
    QGuiApplication::setOrganizationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velomere"));
    QGuiApplication::setApplicationVersion(QStringLiteral(VELOMERE_VERSION));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Velomere/MaterialIcons-Regular.ttf"));
}

void addImageProviders(QQmlEngine &engine, AppRegistry &registry) {
    engine.addImageProvider(
        QString::fromLatin1(PhoneThumbnails::kProviderName),
        new PhoneThumbnailProvider(registry.phoneThumbnails(), [registry = &registry](
                                                                   const QString &deviceId) {
            return registry->connectedSource(deviceId);
        }));
}

}  // namespace velomere
