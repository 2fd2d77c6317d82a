// The toolkit set-up shared by the app and the tools that render its window.
#pragma once

class QQmlEngine;

namespace velomere {

class AppRegistry;

// Names the app for the preference store, fixes the locale to English (United States),
// selects the Material style and loads the bundled icon font. Call after the application
// object exists and before the first QML is loaded.
void setUpToolkit();

// Gives `engine` the app's image providers (the phone's thumbnails), served through
// `registry`, which outlives the engine.
void addImageProviders(QQmlEngine &engine, AppRegistry &registry);

}  // namespace velomere
