#include "app/qml_page_models.h"

#include <QPointer>
#include <QtGlobal>

#include "app/app_registry.h"
#include "app/page_deps.h"

namespace velomere {

namespace {

QPointer<AppRegistry> g_pageRegistry;

AppRegistry &pageRegistry() {
    // Pages exist only in a window, and the window is loaded after the registry is handed
    // over: a page without one is a start-up written in the wrong order.
    if (!g_pageRegistry) qFatal("A page model was created before useRegistryInQml()");
    return *g_pageRegistry;
}

}  // namespace

void setPageRegistry(AppRegistry *registry) {
    g_pageRegistry = registry;
}

QmlSettingsPageModel::QmlSettingsPageModel(QObject *parent)
    : SettingsPageModel(settingsPageDeps(pageRegistry()), parent) {}

QmlTrashPageModel::QmlTrashPageModel(QObject *parent)
    : TrashPageModel(pageRegistry().trash(), parent) {}

QmlDuplicatesPageModel::QmlDuplicatesPageModel(QObject *parent)
    : DuplicatesPageModel(pageRegistry().computerPane()->path(), pageRegistry().trash(), parent) {}

QmlDevicesPageModel::QmlDevicesPageModel(QObject *parent)
    : DevicesPageModel(devicesPageDeps(pageRegistry()), parent) {}

QmlWirelessPageModel::QmlWirelessPageModel(QObject *parent)
    : WirelessPageModel(wirelessPageDeps(pageRegistry()), parent) {}

QmlWirelessClientPageModel::QmlWirelessClientPageModel(QObject *parent)
    : WirelessClientPageModel(pageRegistry().wirelessConnection(), parent) {}

}  // namespace velomere
