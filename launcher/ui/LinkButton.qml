import QtQuick
import QtQuick.Controls
import Corvane

// A button drawn as a link: accent-coloured text, no face.
AbstractButton {
    id: link

    font.pixelSize: Theme.bodySize
    padding: 2
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    // A screen reader's activate command (Qt 6.4's own Press action does not click).
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Text {
        textFormat: Text.PlainText
        text: link.text
        font.pixelSize: link.font.pixelSize
        color: Theme.accent
        opacity: link.down ? 0.6 : 1
        font.underline: link.hovered || link.visualFocus
        verticalAlignment: Text.AlignVCenter
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
