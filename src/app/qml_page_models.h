// The page view models as QML creates them (`SettingsPageModel { }` in a page): each is the
// page's model built from the running app's registry, which useRegistryInQml hands over. QML
// knows them by their pages' names, under Velomere.Backend. The pages themselves take their
// dependencies in their constructors and know nothing of the app.
#pragma once

#include <QtQml/qqmlregistration.h>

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

// Each base class is named with its namespace: qmltyperegistrar finds it among the features'
// types only so, and QML sees its properties only then.
class QmlSettingsPageModel : public velomere::SettingsPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsPageModel)
public:
    explicit QmlSettingsPageModel(QObject *parent = nullptr);
};

class QmlTrashPageModel : public velomere::TrashPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrashPageModel)
public:
    explicit QmlTrashPageModel(QObject *parent = nullptr);
};

// The computer pane's folder at the moment the page opens is the one it scans.
class QmlDuplicatesPageModel : public velomere::DuplicatesPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(DuplicatesPageModel)
public:
    explicit QmlDuplicatesPageModel(QObject *parent = nullptr);
};

class QmlDevicesPageModel : public velomere::DevicesPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(DevicesPageModel)
public:
    explicit QmlDevicesPageModel(QObject *parent = nullptr);
};

class QmlWirelessPageModel : public velomere::WirelessPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(WirelessPageModel)
public:
    explicit QmlWirelessPageModel(QObject *parent = nullptr);
};

class QmlWirelessClientPageModel : public velomere::WirelessClientPageModel {
    Q_OBJECT
    QML_NAMED_ELEMENT(WirelessClientPageModel)
public:
    explicit QmlWirelessClientPageModel(QObject *parent = nullptr);
};

}  // namespace velomere
