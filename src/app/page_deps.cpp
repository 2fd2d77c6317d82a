/*
 * Fills each page model's Deps from one registry. Objects the registry keeps go in as plain
 * pointers, while the adb service and the selected phone's source, which it replaces while
 * running, go in as callables that fetch the current one.
 */
#include "app/page_deps.h"

#include "app/app_registry.h"

namespace velomere {

namespace {

// The registry outlives every page; the service it hands out is replaced when the adb path
// changes, so pages ask for it each time rather than keep one.
std::function<std::shared_ptr<AdbService>()> adbServiceOf(AppRegistry &registry) {
    // The shared_ptr returned by a call keeps that service alive for its caller even if the
    // registry swaps it meanwhile.
    return [registry = &registry] { return registry->adbService(); };
}

}  // namespace

SettingsPageModel::Deps settingsPageDeps(AppRegistry &registry) {
    SettingsPageModel::Deps deps;
    deps.adbPath = registry.adbPath();
    deps.adbService = adbServiceOf(registry);
    deps.onAdbServiceChanged = [registry = &registry](QObject *context,
                                                      std::function<void()> handler) {
        // Qt drops the connection when `context` is destroyed, so the handler can't outlive it.
        // The signal carries no service: a handler gets the new one through `adbService`.
        QObject::connect(registry, &AppRegistry::adbServiceChanged, context, std::move(handler));
    };
    deps.jobs = registry.jobs();
    deps.settings = registry.settingsService();
    return deps;
}

WirelessPageModel::Deps wirelessPageDeps(AppRegistry &registry) {
    WirelessPageModel::Deps deps;
    deps.selected = registry.selectedDevice();
    deps.devices = registry.devices();
    deps.adbService = adbServiceOf(registry);
    deps.knownDevices = registry.knownDevices();
    deps.jobs = registry.jobs();
    return deps;
}

DevicesPageModel::Deps devicesPageDeps(AppRegistry &registry) {
    DevicesPageModel::Deps deps;
    deps.devices = registry.devices();
    deps.companion = registry.wirelessConnection();
    deps.knownDevices = registry.knownDevices();
    deps.adbService = adbServiceOf(registry);
    deps.jobs = registry.jobs();
    return deps;
}

BrowserViewModel::Deps browserDeps(AppRegistry &registry) {
    BrowserViewModel::Deps deps;
    deps.devices = registry.devices();
    deps.selectedId = registry.selectedDeviceId();
    deps.selected = registry.selectedDevice();
    deps.knownDevices = registry.knownDevices();
    deps.adbService = adbServiceOf(registry);
    deps.computerPane = registry.computerPane();
    deps.devicePane = registry.devicePane();
    deps.transfers = registry.transfers();
    deps.trash = registry.trash();
    // Borrowed: the registry holds it in a unique_ptr, so the model must not delete it.
    deps.fs = registry.localFsService();
    deps.resolveConflict = registry.conflictPrompt()->resolver();
    deps.companion = registry.wirelessConnection();
    // The capture refers to the registry itself, not to the parameter, so it stays valid after
    // this returns. The result is null without a phone.
    deps.source = [&registry] { return registry.selectedSource(); };
    return deps;
}

}  // namespace velomere
