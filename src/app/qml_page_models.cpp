#include "app/qml_page_models.h"

#include <QQmlEngine>
#include <QtGlobal>

#include "app/app_registry.h"
#include "app/page_deps.h"
#include "app/qml_registration.h"

namespace velomere {

namespace {

AppRegistry &pageRegistry(const QObject *page) {
    // Pages exist only in a window, and the window is loaded after its engine was given its
    // registry: a page without one is a start-up written in the wrong order.
    AppRegistry *registry = registryOf(qmlEngine(page));
    if (!registry) qFatal("A page model was created in an engine before useRegistryInQml()");
    return *registry;
}

}  // namespace

void QmlSettingsPageModel::classBegin() {
    attach(settingsPageDeps(pageRegistry(this)));
}

void QmlTrashPageModel::classBegin() {
    attach(pageRegistry(this).trash());
}

void QmlDuplicatesPageModel::classBegin() {
    AppRegistry &registry = pageRegistry(this);
    attach(registry.computerPane()->path(), registry.trash(), registry.jobs());
}

void QmlDevicesPageModel::classBegin() {
    attach(devicesPageDeps(pageRegistry(this)));
}

void QmlWirelessPageModel::classBegin() {
    attach(wirelessPageDeps(pageRegistry(this)));
}

void QmlWirelessClientPageModel::classBegin() {
    attach(pageRegistry(this).wirelessConnection());
}

}  // namespace velomere
