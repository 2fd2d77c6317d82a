// The app's provider table for view-model tests: a preference file of its own (optionally
// with saved Wi-Fi phones), adb pointed at the stand-in, no device tick (the merged list is
// rebuilt only when asked) and no wait between switching a phone to TCP and connecting.
#pragma once

#include <QTemporaryDir>

#include <memory>

#include "app/app_registry.h"
#include "data/settings/settings_service.h"

namespace velomere::test {

struct RegistryRig {
    explicit RegistryRig(const QList<KnownWifiDevice> &saved = {});
    ~RegistryRig();

    QList<KnownWifiDevice> saved() const { return registry->knownDevices()->state(); }

    QTemporaryDir dir;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<AppRegistry> registry;
};

}  // namespace velomere::test
