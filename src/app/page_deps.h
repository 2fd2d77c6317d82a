// What each page view model is given, taken from the app's registry: the one place where a
// page's dependencies are chosen. The QML types of the pages and the tests build pages with
// these.
#pragma once

#include "features/browser/browser_view_model.h"
#include "features/devices/devices_page_model.h"
#include "features/settings/settings_page_model.h"
#include "features/wireless/wireless_page_model.h"

namespace velomere {

class AppRegistry;

SettingsPageModel::Deps settingsPageDeps(AppRegistry &registry);
WirelessPageModel::Deps wirelessPageDeps(AppRegistry &registry);
DevicesPageModel::Deps devicesPageDeps(AppRegistry &registry);
BrowserViewModel::Deps browserDeps(AppRegistry &registry);

}  // namespace velomere
