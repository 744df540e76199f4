import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The signed-in account and where to get help.
Rectangle {
    id: card

    property string account
    property string authorWeChat

    signal copyRequested()

    objectName: "accountCard"
    implicitHeight: column.implicitHeight + 40
    implicitWidth: 300
    radius: 16
    color: Theme.controlBackground
    Accessible.role: Accessible.Grouping
    Accessible.name: "当前账号"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        RowLayout {
            spacing: 6
            Symbol {
                name: "person.crop.circle.fill"
                size: Theme.title3Size
            }
            Label {
                textFormat: Text.PlainText
                text: "当前账号"
                font.pixelSize: Theme.title3Size
            }
        }
        Label {
            objectName: "accountName"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: card.account
            Accessible.name: "当前账号 " + text
            font.pixelSize: Theme.title2Size
            font.weight: Font.DemiBold
            wrapMode: Text.WrapAnywhere
        }
        RowLayout {
            spacing: 4

            Label {
                textFormat: Text.PlainText
                text: "需要帮助？微信 " + card.authorWeChat
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
            LinkButton {
                objectName: "accountCopyButton"
                text: "复制"
                Accessible.name: "复制微信号"
                onClicked: card.copyRequested()
            }
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
