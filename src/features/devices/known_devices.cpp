/*
 * Keeps the list of saved Wi-Fi phones in memory in step with the stored preferences: a change is
 * built as a new list, written, and only then adopted and announced.
 */
#include "features/devices/known_devices.h"

#include <QPointer>

#include "data/settings/settings_service.h"

namespace velomere {

KnownDevicesController::KnownDevicesController(SettingsService *settings, QObject *parent)
    : QObject(parent), m_settings(settings) {
    m_devices = readKnownWifiDevices(*settings);
}

QCoro::Task<> KnownDevicesController::remember(QString address, QString label, QString hardwareId) {
    const KnownWifiDevice device{address, label, hardwareId};
    if (m_devices.contains(device)) co_return;
    co_await save(withRemembered(m_devices, device));
}

QCoro::Task<> KnownDevicesController::forget(QString address) {
    QList<KnownWifiDevice> next = m_devices;
    next.removeIf([&](const KnownWifiDevice &d) { return d.hostPort == address; });
    co_await save(std::move(next));
}

QCoro::Task<> KnownDevicesController::save(QList<KnownWifiDevice> devices) {
    QPointer<KnownDevicesController> self(this);
    co_await m_settings->setKnownWifiDevices(storedKnownWifiDevices(devices));
    // The controller may be destroyed while the write is awaited; from here on its members may be
    // touched only if it still exists.
    if (!self) co_return;
    m_devices = std::move(devices);
    Q_EMIT stateChanged();
}

}  // namespace velomere
