/*
 * Builds the service around its runner and gives the parts their way back to both.
 */
#include "data/adb/adb_service.h"

namespace velomere {

AdbService::AdbService(QString adbPath, bool chosen) : m_runner(std::move(adbPath), chosen) {}

std::shared_ptr<AdbService> AdbService::forChoice(const std::optional<QString> &chosenPath) {
    if (chosenPath && !chosenPath->isEmpty())
        return std::make_shared<AdbService>(*chosenPath, true);
    return std::make_shared<AdbService>(AdbRunner::findAdb());
}

const AdbRunner &AdbPart::runner() const {
    return m_service.runner();
}

std::shared_ptr<AdbService> AdbPart::hold() const {
    // Unlike shared_from_this(), this does not throw when no shared pointer owns the service.
    return m_service.weak_from_this().lock();
}

}  // namespace velomere
