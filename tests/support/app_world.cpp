#include "support/app_world.h"

#include "data/adb/adb_service.h"
#include "data/index/index_cache.h"
#include "data/settings/settings_service.h"
#include "data/trash/trash_service.h"
#include "support/test_support.h"

namespace velomere::test {

AppWorld::AppWorld(const QString &adbPath) {
    auto store = std::make_unique<QSettings>(m_dir.filePath("settings.ini"), QSettings::IniFormat);
    store->setValue("adb_path", adbPath.isEmpty() ? StandinAdb::program() : adbPath);
    settings = std::make_unique<SettingsService>(std::move(store));
    cache = IndexCache::open(m_dir.path());
    trash = TrashService::open(m_dir.path());
    m_registry = std::make_unique<AppRegistry>(settings.get(), cache.get(), trash.get());
    m_registry->setDeviceTickMs(0);
    m_registry->setRetryDelayMs(20);
    // A question to one phone is cut at a time limit made for a phone that hangs; a stand-in
    // adb started under a loaded machine (or under Wine) can take longer than that to answer,
    // and the phone would then lose its hardware id. A test of the limit sets its own.
    m_registry->adbService()->runner().setQueryTimeoutMs(60000);
}

AppWorld::~AppWorld() {
    // The registry still points at the stores, so it has to go while they are alive.
    m_registry.reset();
}

void AppWorld::rebuildDevices() {
    DevicesController *devices = m_registry->devices();
    devices->rebuild();
    await(devices->settled());
}

bool AppWorld::waitForSelected(const QString &id) {
    return waitUntil([&] {
        const auto device = m_registry->selectedDevice()->device();
        return id.isEmpty() ? !device.has_value() : (device && device->id == id);
    });
}

}  // namespace velomere::test
