// The toolkit set-up shared by the app and the tools that render its window.
#pragma once

namespace velomere {

// Names the app (its data and cache folders follow the name), fixes the locale to English
// (United States), selects the Material style, loads the bundled icon font and Roboto and
// makes Roboto the application's font, and, under a profile folder (platform::profileFolder),
// keeps the QML engine's cache there. Call after the application object exists and before the
// first QML is loaded.
void setUpToolkit();

}  // namespace velomere
