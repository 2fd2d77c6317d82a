// The page view models as QML creates them (`SettingsPageModel { }` in a page): each is the
// page's model built from the registry of the engine that creates it (useRegistryInQml), found
// once QML has made it and before any of its properties is read or set (classBegin). QML
// knows them by their pages' names, under Velomere.Backend. The pages themselves take their
// dependencies in their constructors and know nothing of the app.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QQmlParserStatus>

#include "features/devices/devices_page_model.h"
#include "features/duplicates/duplicates_page_model.h"
#include "features/settings/settings_page_model.h"
#include "features/trash/trash_page_model.h"
#include "features/wireless/wireless_page_model.h"
#include "features/wireless_client/wireless_client_page_model.h"

namespace velomere {

class AppRegistry;

// Each base class is named with its namespace: qmltyperegistrar finds it among the features'
// types only so, and QML sees its properties only then.
class QmlSettingsPageModel : public velomere::SettingsPageModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(SettingsPageModel)
public:
    explicit QmlSettingsPageModel(QObject *parent = nullptr) : SettingsPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

class QmlTrashPageModel : public velomere::TrashPageModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(TrashPageModel)
public:
    explicit QmlTrashPageModel(QObject *parent = nullptr) : TrashPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

// The computer pane's folder at the moment the page opens is the one it scans.
class QmlDuplicatesPageModel : public velomere::DuplicatesPageModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(DuplicatesPageModel)
public:
    explicit QmlDuplicatesPageModel(QObject *parent = nullptr) : DuplicatesPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

class QmlDevicesPageModel : public velomere::DevicesPageModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(DevicesPageModel)
public:
    explicit QmlDevicesPageModel(QObject *parent = nullptr) : DevicesPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

class QmlWirelessPageModel : public velomere::WirelessPageModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(WirelessPageModel)
public:
    explicit QmlWirelessPageModel(QObject *parent = nullptr) : WirelessPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

class QmlWirelessClientPageModel : public velomere::WirelessClientPageModel,
                                   public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(WirelessClientPageModel)
public:
    explicit QmlWirelessClientPageModel(QObject *parent = nullptr)
        : WirelessClientPageModel(parent) {}
    void classBegin() override;
    void componentComplete() override {}
};

}  // namespace velomere
