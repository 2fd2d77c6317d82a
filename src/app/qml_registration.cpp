#include "app/qml_registration.h"

#include <QQmlEngine>

#include "app/app_registry.h"
#include "app/phone_thumbnail_provider.h"
#include "app/qml_page_models.h"
#include "data/thumbs/phone_thumbnails.h"

namespace velomere {

void registerQmlTypes(AppRegistry *registry) {
    const char *uri = "Velomere.Backend";
    qmlRegisterSingletonInstance(uri, 1, 0, "App", registry);
    qmlRegisterUncreatableType<ThemeController>(uri, 1, 0, "ThemeController",
                                                QStringLiteral("Provided by App"));
    qmlRegisterUncreatableType<AdbPathController>(uri, 1, 0, "AdbPathController",
                                                  QStringLiteral("Provided by App"));
    const QString provided = QStringLiteral("Provided by App");
    qmlRegisterUncreatableType<DevicesController>(uri, 1, 0, "DevicesController", provided);
    qmlRegisterUncreatableType<SelectedDevice>(uri, 1, 0, "SelectedDevice", provided);
    qmlRegisterUncreatableType<PaneController>(uri, 1, 0, "PaneController", provided);
    qmlRegisterUncreatableType<FileEntryModel>(uri, 1, 0, "FileEntryModel", provided);
    qmlRegisterUncreatableType<TransferController>(uri, 1, 0, "TransferController", provided);
    qmlRegisterUncreatableType<ConflictPrompt>(uri, 1, 0, "ConflictPrompt", provided);
    qmlRegisterUncreatableType<TrashController>(uri, 1, 0, "TrashController", provided);
    qmlRegisterUncreatableType<KnownDevicesController>(uri, 1, 0, "KnownDevicesController",
                                                       provided);
    qmlRegisterUncreatableType<WirelessConnectionController>(
        uri, 1, 0, "WirelessConnectionController", provided);
    qmlRegisterUncreatableType<BrowserViewModel>(uri, 1, 0, "BrowserViewModel", provided);
    // A page's model is created by its page; the app layer gives it its dependencies.
    setPageRegistry(registry);
    qmlRegisterType<QmlSettingsPageModel>(uri, 1, 0, "SettingsPageModel");
    qmlRegisterType<QmlTrashPageModel>(uri, 1, 0, "TrashPageModel");
    qmlRegisterType<QmlDuplicatesPageModel>(uri, 1, 0, "DuplicatesPageModel");
    qmlRegisterType<QmlDevicesPageModel>(uri, 1, 0, "DevicesPageModel");
    qmlRegisterType<QmlWirelessPageModel>(uri, 1, 0, "WirelessPageModel");
    qmlRegisterType<QmlWirelessClientPageModel>(uri, 1, 0, "WirelessClientPageModel");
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
