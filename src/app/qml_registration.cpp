#include "app/qml_registration.h"

#include <QQmlEngine>

#include "app/app_registry.h"
#include "app/phone_thumbnail_provider.h"
#include "data/thumbs/phone_thumbnails.h"
#include "features/devices/devices_page_model.h"
#include "features/duplicates/duplicates_page_model.h"
#include "features/settings/settings_page_model.h"
#include "features/trash/trash_page_model.h"
#include "features/wireless/wireless_page_model.h"
#include "features/wireless_client/wireless_client_page_model.h"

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
    qmlRegisterType<SettingsPageModel>(uri, 1, 0, "SettingsPageModel");
    qmlRegisterType<TrashPageModel>(uri, 1, 0, "TrashPageModel");
    qmlRegisterType<DuplicatesPageModel>(uri, 1, 0, "DuplicatesPageModel");
    qmlRegisterType<DevicesPageModel>(uri, 1, 0, "DevicesPageModel");
    qmlRegisterType<WirelessPageModel>(uri, 1, 0, "WirelessPageModel");
    qmlRegisterType<WirelessClientPageModel>(uri, 1, 0, "WirelessClientPageModel");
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
