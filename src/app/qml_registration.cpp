#include "app/qml_registration.h"

#include <QQmlEngine>

#include "app/app_registry.h"
#include "features/settings/adb_path_controller.h"
#include "features/settings/theme_controller.h"

namespace velomere {

void registerQmlTypes(AppRegistry *registry) {
    const char *uri = "Velomere.Backend";
    qmlRegisterSingletonInstance(uri, 1, 0, "App", registry);
    qmlRegisterUncreatableType<ThemeController>(uri, 1, 0, "ThemeController",
                                                QStringLiteral("Provided by App"));
    qmlRegisterUncreatableType<AdbPathController>(uri, 1, 0, "AdbPathController",
                                                  QStringLiteral("Provided by App"));
}

}  // namespace velomere
