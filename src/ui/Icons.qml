pragma Singleton
import QtQuick

// Icons come from the bundled Material Icons font (loaded at start-up), drawn by ligature
// name ("folder", "sync").
QtObject {
    readonly property string family: "Material Icons"
}
