import QtQuick
import QtQuick.Controls
import Velomere

// A list section heading: capital letters, primary colour, small label style, widened spacing.
Label {
    property string title
    text: title.toUpperCase()
    color: Theme.primary
    font.pixelSize: Theme.labelMedium.pixelSize
    font.weight: Theme.labelMedium.weight
    font.letterSpacing: 0.8
    topPadding: Theme.space4
    bottomPadding: Theme.space2
    leftPadding: Theme.space4
}
