import QtQuick
import QtQuick.Controls
import Velomere

// A titled page for a place the app does not offer yet.
Page {
    property var snackBars
    property var stack
    property string pageName
    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: pageName
        showBack: true
        onBack: stack.pop()
    }
}
