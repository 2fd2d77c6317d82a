// The page view models as QML creates them (`SettingsPageModel { }` in a page): each is the
// page's model built from the running app's registry, which registerQmlTypes hands over. The
// pages themselves take their dependencies in their constructors and know nothing of the app.
#pragma once

#include "features/devices/devices_page_model.h"
#include "features/duplicates/duplicates_page_model.h"
#include "features/settings/settings_page_model.h"
#include "features/trash/trash_page_model.h"
#include "features/wireless/wireless_page_model.h"
#include "features/wireless_client/wireless_client_page_model.h"

namespace velomere {

class AppRegistry;

// The registry the QML pages are built from; set before the window is loaded.
void setPageRegistry(AppRegistry *registry);

class QmlSettingsPageModel : public SettingsPageModel {
    Q_OBJECT
public:
    explicit QmlSettingsPageModel(QObject *parent = nullptr);
};

class QmlTrashPageModel : public TrashPageModel {
    Q_OBJECT
public:
    explicit QmlTrashPageModel(QObject *parent = nullptr);
};

// The computer pane's folder at the moment the page opens is the one it scans.
class QmlDuplicatesPageModel : public DuplicatesPageModel {
    Q_OBJECT
public:
    explicit QmlDuplicatesPageModel(QObject *parent = nullptr);
};

class QmlDevicesPageModel : public DevicesPageModel {
    Q_OBJECT
public:
    explicit QmlDevicesPageModel(QObject *parent = nullptr);
};

class QmlWirelessPageModel : public WirelessPageModel {
    Q_OBJECT
public:
    explicit QmlWirelessPageModel(QObject *parent = nullptr);
};

class QmlWirelessClientPageModel : public WirelessClientPageModel {
    Q_OBJECT
public:
    explicit QmlWirelessClientPageModel(QObject *parent = nullptr);
};

}  // namespace velomere
