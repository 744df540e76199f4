import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A big action tile: white symbol, title and subtitle on the tile's colour.
AbstractButton {
    id: tile

    property string symbol
    property string title
    property string subtitle
    property color tint: Theme.accent

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 24
    text: title
    Accessible.name: title
    Accessible.description: subtitle
    // A screen reader's activate command (Qt 6.4's own Press action does not click).
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: RowLayout {
        spacing: 16

        Symbol {
            name: tile.symbol
            size: 28
            color: "white"
            font.bold: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                objectName: "actionTitle"
                // The tile's name and description say these two lines already.
                Accessible.ignored: true
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: tile.title
                font.pixelSize: 26
                font.bold: true
                color: "white"
                elide: Text.ElideRight
            }
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: tile.subtitle
                Accessible.ignored: true
                font.pixelSize: Theme.bodySize
                color: "white"
                wrapMode: Text.Wrap
            }
        }
        Symbol {
            name: "arrow.up.right"
            size: Theme.headlineSize
            color: "white"
        }
    }

    background: Rectangle {
        radius: 16
        color: tile.tint
        border.width: tile.visualFocus ? 3 : 0
        border.color: Theme.withAlpha("white", 0.8)

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "black"
            opacity: tile.down ? 0.18 : tile.hovered ? 0.06 : 0
        }
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
