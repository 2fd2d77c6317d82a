import QtQuick
import QtQuick.Controls
import Velomere

// A titled page for a place the app does not offer yet.
Page {
    id: page
    required property SnackBarHost snackBars
    required property StackView stack
    required property string pageName
    background: Rectangle { color: Theme.surface }
    header: AppBar {
        title: page.pageName
        showBack: true
        onBack: page.stack.pop()
    }
}
