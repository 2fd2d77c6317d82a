import QtQuick
import Velomere

// One Material icon by its ligature name.
Text {
    property string name
    property real size: 24
    text: name
    font.family: Icons.family
    font.pixelSize: size
    color: Theme.textOnSurfaceVariant
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    renderType: Text.QtRendering
}
