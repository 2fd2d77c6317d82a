#include "features/devices/known_devices.h"

#include <QPointer>

#include "data/settings/settings_service.h"

namespace velomere {

KnownDevicesController::KnownDevicesController(SettingsService *settings, QObject *parent)
    : QObject(parent), m_settings(settings) {
    for (const auto &stored : settings->knownWifiDevices()) {
        KnownWifiDevice device{stored.value(QStringLiteral("hostPort")),
                               stored.value(QStringLiteral("label")),
                               stored.value(QStringLiteral("hwId"))};
        // A phone stored twice keeps only its later record, at the later place.
        m_devices.removeIf([&](const KnownWifiDevice &d) { return device.samePhoneAs(d); });
        m_devices.append(device);
    }
}

QCoro::Task<> KnownDevicesController::remember(QString address, QString label, QString hardwareId) {
    const KnownWifiDevice device{address, label, hardwareId};
    if (m_devices.contains(device)) co_return;
    QList<KnownWifiDevice> next = m_devices;
    next.removeIf([&](const KnownWifiDevice &d) { return device.samePhoneAs(d); });
    next.append(device);
    co_await save(std::move(next));
}

QCoro::Task<> KnownDevicesController::forget(QString address) {
    QList<KnownWifiDevice> next = m_devices;
    next.removeIf([&](const KnownWifiDevice &d) { return d.hostPort == address; });
    co_await save(std::move(next));
}

QCoro::Task<> KnownDevicesController::save(QList<KnownWifiDevice> devices) {
    QPointer<KnownDevicesController> self(this);
    QList<SettingsService::StringMap> stored;
    for (const KnownWifiDevice &d : devices)
        stored.append({{QStringLiteral("hostPort"), d.hostPort},
                       {QStringLiteral("label"), d.label},
                       {QStringLiteral("hwId"), d.hwId}});
    co_await m_settings->setKnownWifiDevices(stored);
    if (!self) co_return;
    m_devices = std::move(devices);
    Q_EMIT stateChanged();
}

}  // namespace velomere
