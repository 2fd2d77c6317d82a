// Makes the registry and its state holders reachable from QML as the singleton `App`
// of the module "Velomere.Backend".
#pragma once

class QQmlEngine;

namespace velomere {

class AppRegistry;

void registerQmlTypes(AppRegistry *registry);

// Gives `engine` the app's image providers (the phone's thumbnails), served through
// `registry`, which outlives the engine.
void addImageProviders(QQmlEngine &engine, AppRegistry &registry);

}  // namespace velomere
