// What QML needs from the running app beyond its declared types (Velomere.Backend, declared in
// the classes themselves): which registry is an engine's `App`, and the image providers.
#pragma once

class QQmlEngine;

namespace velomere {

class AppRegistry;

// Makes `registry` the `App` singleton of `engine` and the registry the engine's QML page
// models are built from, and lets the engine find the backend modules. Call before the engine loads
// QML; `registry` outlives the engine.
void useRegistryInQml(QQmlEngine &engine, AppRegistry &registry);
// The registry useRegistryInQml gave `engine`; null for an engine without one (or none).
AppRegistry *registryOf(const QQmlEngine *engine);

// Gives `engine` the app's image providers (the phone's thumbnails), served through
// `registry`, which outlives the engine.
void addImageProviders(QQmlEngine &engine, AppRegistry &registry);

}  // namespace velomere
