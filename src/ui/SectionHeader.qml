import QtQuick
import QtQuick.Controls
import Velomere

// A list section heading: capital letters, primary colour, small label style, widened spacing.
Label {
    property string title
    text: title.toUpperCase()
    color: Theme.primary
    font.pixelSize: 12
    font.weight: Font.Medium
    font.letterSpacing: 0.8
    topPadding: 16
    bottomPadding: 8
    leftPadding: 16
}
