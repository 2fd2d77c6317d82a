#include "features/settings/adb_path_controller.h"

#include <QPointer>

#include "data/settings/settings_service.h"

namespace velomere {

AdbPathController::AdbPathController(SettingsService *settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_path(settings->adbPath()) {}

QCoro::Task<> AdbPathController::setPath(std::optional<QString> path) {
    QPointer<AdbPathController> self(this);
    co_await m_settings->setAdbPath(path);
    // Saved; a controller gone meanwhile (the app quitting) has nothing left to announce.
    if (!self) co_return;
    if (path && path->isEmpty()) path.reset();
    if (path == m_path) co_return;
    m_path = std::move(path);
    Q_EMIT stateChanged();
}

}  // namespace velomere
