// The saved phones of adb over Wi-Fi as records, and the one rule by which a phone joins them:
// shared by the window's saved-phones list and velomere-cli, which store them alike.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

namespace velomere {

class SettingsService;

struct KnownWifiDevice {
    QString hostPort;  // adb address host:port it was last reached at
    QString label;     // its model text when remembered
    QString hwId;      // hardware serial, or "" when the phone gave none

    // Two records name the same phone by address, or by a non-empty hardware id of the newer.
    bool samePhoneAs(const KnownWifiDevice &older) const {
        return hostPort == older.hostPort || (!hwId.isEmpty() && hwId == older.hwId);
    }
    bool operator==(const KnownWifiDevice &) const = default;
};

// The saved phones as stored; a phone stored twice keeps only its later record.
QList<KnownWifiDevice> readKnownWifiDevices(const SettingsService &settings);
// `devices` with `device` last, in place of any record of the same phone.
QList<KnownWifiDevice> withRemembered(QList<KnownWifiDevice> devices, KnownWifiDevice device);
// The stored form of `devices`, for SettingsService::setKnownWifiDevices. (No coroutine here:
// the fuzz build reads the saved phones through this file.)
QList<QMap<QString, QString>> storedKnownWifiDevices(const QList<KnownWifiDevice> &devices);

}  // namespace velomere
