import QtQuick
import Corvane

// One symbol by name, sized like text of `size` pixels.
Text {
    property string name
    property int size: Theme.bodySize

    text: Symbols.glyph(name)
    textFormat: Text.PlainText
    font.family: Symbols.family
    font.pixelSize: Math.round(size * 1.25)
    color: Theme.primaryText
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    Accessible.ignored: true
}
