// The provider table: every long-lived service and state holder of the app, each created on
// first use and kept until the app ends. Who follows whom is wired explicitly here.
#pragma once

#include <QObject>

#include <memory>

#include "features/settings/adb_path_controller.h"
#include "features/settings/theme_controller.h"

namespace velomere {

class AdbService;
class IndexCache;
class SettingsService;
class TrashService;

class AppRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(velomere::ThemeController *theme READ theme CONSTANT)
    Q_PROPERTY(velomere::AdbPathController *adbPath READ adbPath CONSTANT)

public:
    // The three fixed instances opened at start-up; a missing one makes its accessor fail.
    AppRegistry(SettingsService *settings, IndexCache *indexCache, TrashService *trash,
                QObject *parent = nullptr);
    ~AppRegistry() override;

    // Fixed instances (settingsServiceProvider, indexCacheProvider, trashServiceProvider).
    SettingsService *settingsService() const;
    IndexCache *indexCache() const;
    TrashService *trashService() const;

    // adbPathProvider: the adb path chosen by the user.
    AdbPathController *adbPath();
    // adbServiceProvider: replaced (and adbServiceChanged emitted) when the adb path changes.
    std::shared_ptr<AdbService> adbService();
    // themeProvider.
    ThemeController *theme();

Q_SIGNALS:
    void adbServiceChanged();

private:
    void rebuildAdbService();

    SettingsService *m_settings;
    IndexCache *m_indexCache;
    TrashService *m_trash;

    AdbPathController *m_adbPath = nullptr;
    std::shared_ptr<AdbService> m_adbService;
    ThemeController *m_theme = nullptr;
};

}  // namespace velomere
