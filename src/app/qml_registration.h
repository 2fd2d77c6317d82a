// Makes the registry and its state holders reachable from QML as the singleton `App`
// of the module "Velomere.Backend".
#pragma once

namespace velomere {

class AppRegistry;

void registerQmlTypes(AppRegistry *registry);

}  // namespace velomere
