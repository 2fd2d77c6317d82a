// Phones once reached by adb over TCP, remembered in the preferences so that they can be
// reconnected with one tap later, even after a restart or an address change.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QList>
#include <QObject>

#include "data/settings/known_wifi_devices.h"

namespace velomere {

class SettingsService;

class KnownDevicesController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by App")
public:
    explicit KnownDevicesController(SettingsService *settings, QObject *parent = nullptr);

    const QList<KnownWifiDevice> &state() const { return m_devices; }

    // Both complete once the new list is stored; a failed write leaves the state as it was.
    QCoro::Task<> remember(QString address, QString label, QString hardwareId);
    QCoro::Task<> forget(QString address);

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> save(QList<KnownWifiDevice> devices);

    SettingsService *m_settings;
    QList<KnownWifiDevice> m_devices;
};

}  // namespace velomere
