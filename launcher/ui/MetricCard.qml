import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A spending figure on a tile tinted with its colour.
Rectangle {
    id: card

    property string caption
    property string amount
    property string footnote
    property color tint: Theme.blue

    implicitHeight: column.implicitHeight + 44
    implicitWidth: column.implicitWidth + 44
    radius: 16
    color: Theme.withAlpha(tint, 0.08)
    Accessible.role: Accessible.Grouping
    Accessible.name: caption

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 22
        spacing: 8

        Label {
            textFormat: Text.PlainText
            text: card.caption
            font.pixelSize: Theme.title3Size
            color: Theme.secondaryText
        }
        Label {
            objectName: "metricAmount"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: card.amount
            Accessible.name: card.caption + " " + text
            font.pixelSize: 34
            font.bold: true
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 20
        }
        Label {
            textFormat: Text.PlainText
            text: card.footnote
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
