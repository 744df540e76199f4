import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One feature tile of the login screen: a symbol above a short text.
Rectangle {
    id: tile

    property string symbol
    property string text

    implicitHeight: column.implicitHeight + 36
    radius: 14
    color: Theme.controlBackground

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: parent.width - 28
        spacing: 10

        Symbol {
            Layout.alignment: Qt.AlignHCenter
            name: tile.symbol
            size: Theme.title2Size
            color: Theme.accent
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: tile.text
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
