#include "features/settings/adb_path_controller.h"

#include "data/settings/settings_service.h"

namespace velomere {

AdbPathController::AdbPathController(SettingsService *settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_path(settings->adbPath()) {}

QCoro::Task<> AdbPathController::setPath(std::optional<QString> path) {
    co_await m_settings->setAdbPath(path);
    if (path && path->isEmpty()) path.reset();
    if (path == m_path) co_return;
    m_path = std::move(path);
    Q_EMIT stateChanged();
}

}  // namespace velomere
