// The app's state holders over real stores in a temporary folder of their own, with the adb
// path pointing at the stand-in adb (or any other program) and the device tick stopped, so a
// test decides when the device list is rebuilt.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "app/app_registry.h"

namespace velomere {
class IndexCache;
class SettingsService;
class TrashService;
}  // namespace velomere

namespace velomere::test {

class AppWorld {
public:
    explicit AppWorld(const QString &adbPath = QString());
    ~AppWorld();

    // Rebuilds the device list and waits until that rebuild has been applied.
    void rebuildDevices();
    // Waits until the selected phone is the one with this id (or none for an empty id).
    bool waitForSelected(const QString &id);

    QString dataDir() const { return m_dir.path(); }
    AppRegistry &registry() { return *m_registry; }
    AppRegistry *operator->() { return m_registry.get(); }

    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<IndexCache> cache;
    std::unique_ptr<TrashService> trash;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<AppRegistry> m_registry;
};

}  // namespace velomere::test
