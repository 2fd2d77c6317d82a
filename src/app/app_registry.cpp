#include "app/app_registry.h"

#include "core/errors.h"
#include "data/adb/adb_service.h"
#include "features/settings/adb_path_controller.h"
#include "features/settings/theme_controller.h"

namespace velomere {

AppRegistry::AppRegistry(SettingsService *settings, IndexCache *indexCache, TrashService *trash,
                         QObject *parent)
    : QObject(parent), m_settings(settings), m_indexCache(indexCache), m_trash(trash) {}

AppRegistry::~AppRegistry() = default;

SettingsService *AppRegistry::settingsService() const {
    if (!m_settings) throw Exception(QStringLiteral("settingsServiceProvider must be overridden"));
    return m_settings;
}

IndexCache *AppRegistry::indexCache() const {
    if (!m_indexCache) throw Exception(QStringLiteral("indexCacheProvider must be overridden"));
    return m_indexCache;
}

TrashService *AppRegistry::trashService() const {
    if (!m_trash) throw Exception(QStringLiteral("trashServiceProvider must be overridden"));
    return m_trash;
}

AdbPathController *AppRegistry::adbPath() {
    if (!m_adbPath) {
        m_adbPath = new AdbPathController(settingsService(), this);
        connect(m_adbPath, &AdbPathController::stateChanged, this, &AppRegistry::rebuildAdbService);
    }
    return m_adbPath;
}

std::shared_ptr<AdbService> AppRegistry::adbService() {
    if (!m_adbService) {
        const auto path = adbPath()->state();
        m_adbService = std::make_shared<AdbService>(path ? *path : AdbService::findAdb());
    }
    return m_adbService;
}

void AppRegistry::rebuildAdbService() {
    // An operation already running keeps the old service alive through its own reference.
    m_adbService.reset();
    adbService();
    Q_EMIT adbServiceChanged();
}

ThemeController *AppRegistry::theme() {
    if (!m_theme) m_theme = new ThemeController(settingsService(), this);
    return m_theme;
}

}  // namespace velomere
