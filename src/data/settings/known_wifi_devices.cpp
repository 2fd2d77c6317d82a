/*
 * Turns the stored string maps of saved phones into records and back; reading passes each record
 * through withRemembered, so no two records left name the same phone and the later ones stand
 * last.
 */
#include "data/settings/known_wifi_devices.h"

#include "data/settings/settings_service.h"

namespace velomere {

QList<KnownWifiDevice> readKnownWifiDevices(const SettingsService &settings) {
    QList<KnownWifiDevice> devices;
    for (const auto &stored : settings.knownWifiDevices()) {
        devices = withRemembered(std::move(devices),
                                 KnownWifiDevice{stored.value(QStringLiteral("hostPort")),
                                                 stored.value(QStringLiteral("label")),
                                                 stored.value(QStringLiteral("hwId"))});
    }
    return devices;
}

QList<KnownWifiDevice> withRemembered(QList<KnownWifiDevice> devices, KnownWifiDevice device) {
    // Comes before the append, which moves `device` away. More than one record can go: one with
    // the same address and another with the same hardware id both give way to the new one.
    devices.removeIf([&](const KnownWifiDevice &d) { return device.samePhoneAs(d); });
    devices.append(std::move(device));
    return devices;
}

QList<QMap<QString, QString>> storedKnownWifiDevices(const QList<KnownWifiDevice> &devices) {
    QList<SettingsService::StringMap> stored;
    for (const KnownWifiDevice &d : devices)
        stored.append({{QStringLiteral("hostPort"), d.hostPort},
                       {QStringLiteral("label"), d.label},
                       {QStringLiteral("hwId"), d.hwId}});
    return stored;
}

}  // namespace velomere
