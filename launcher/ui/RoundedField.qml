import QtQuick
import QtQuick.Controls
import Corvane

// A text field with a rounded border, in a large type size.
TextField {
    id: field

    font.pixelSize: Theme.title2Size
    leftPadding: 14
    rightPadding: 14
    topPadding: 10
    bottomPadding: 10
    color: Theme.primaryText
    placeholderTextColor: Theme.withAlpha(Theme.primaryText, 0.4)
    selectByMouse: true
    // A field without a label beside it is named by its placeholder.
    Accessible.name: placeholderText

    background: Rectangle {
        implicitWidth: 200
        radius: 8
        color: Theme.controlBackground
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.accent : Theme.withAlpha(Theme.primaryText, 0.22)
    }
}
