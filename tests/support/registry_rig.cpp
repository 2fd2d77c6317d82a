/*
 * Builds an app registry over a preference file in a temporary folder, ready for tests as soon as
 * the constructor returns.
 */
#include "support/registry_rig.h"

#include "data/adb/adb_service.h"
#include "support/test_support.h"

namespace velomere::test {

RegistryRig::RegistryRig(const QList<KnownWifiDevice> &saved) {
    auto store = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
    settings = std::make_unique<SettingsService>(std::move(store));
    QList<SettingsService::StringMap> stored;
    for (const KnownWifiDevice &d : saved)
        stored.append({{"hostPort", d.hostPort}, {"label", d.label}, {"hwId", d.hwId}});
    // Awaited before the registry is made, so the saved phones are stored by then.
    await(settings->setKnownWifiDevices(stored));
    registry = std::make_unique<AppRegistry>(settings.get(), nullptr, nullptr);
    registry->setDeviceTickMs(0);
    await(registry->adbPath()->setPath(StandinAdb::program()));
    registry->adbService()->wireless().setWirelessSettleMs(0);
}

// Members go in reverse order: the registry before the settings it points to.
RegistryRig::~RegistryRig() = default;

}  // namespace velomere::test
