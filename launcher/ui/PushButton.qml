import QtQuick
import QtQuick.Controls
import Corvane

// The window's button: bordered by default, filled with the accent colour when `prominent`, and
// text only when `flat`. `tint` colours the text of bordered and flat buttons.
Button {
    id: control

    property bool prominent: false
    property color tint: flat ? Theme.accent : Theme.primaryText

    font.pixelSize: Theme.bodySize
    leftPadding: 14
    rightPadding: 14
    topPadding: 7
    bottomPadding: 7
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // A screen reader's activate command: Qt 6.4 reports its own Press action as done without
    // clicking the button.
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        font: control.font
        color: control.prominent ? "white" : control.tint
        opacity: control.enabled ? 1 : 0.4
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: 32
        radius: 7
        visible: !control.flat || control.visualFocus || control.down
        color: control.prominent ? Theme.accent
                                 : control.flat ? "transparent" : Theme.buttonFace
        opacity: control.enabled ? 1 : 0.6
        border.width: control.visualFocus ? 2 : (control.prominent || control.flat ? 0 : 1)
        border.color: control.visualFocus ? Theme.withAlpha(Theme.accent, 0.7) : Theme.buttonBorder

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primaryText
            opacity: control.down ? 0.12 : control.hovered ? 0.04 : 0
        }
    }
}
