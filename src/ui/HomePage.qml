import QtQuick
import Velomere
import QtQuick.Controls
import QtQuick.Layouts

// The home page until the browser arrives: the app bar with the title and an empty body.
Page {
    background: Rectangle { color: Theme.surface }
    header: AppBar { title: "Velomere" }
}
