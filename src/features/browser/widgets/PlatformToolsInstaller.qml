import Velomere.Backend

// The platform tools' download as the empty phone pane runs it: the Settings page's model,
// which installs adb and reports its progress and outcome. A file of its own because the pane
// loads it with a Loader, and Qt 6.4's Loader cannot create a component declared inside a file
// whose components are bound to their context (pragma ComponentBehavior: Bound).
SettingsPageModel {
    objectName: "platformToolsInstaller"
}
