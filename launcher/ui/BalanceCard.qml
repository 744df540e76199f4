import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The balance, orange below the low-balance threshold, with a line that says what it allows.
Rectangle {
    id: card

    property real balance: 0
    // Below this many yuan the balance counts as low.
    readonly property real lowBalance: 5

    objectName: "balanceCard"
    implicitHeight: column.implicitHeight + 44
    implicitWidth: column.implicitWidth + 44
    radius: 16
    color: Theme.withAlpha(Theme.accent, 0.12)
    border.width: 1
    border.color: Theme.withAlpha(Theme.accent, 0.25)
    Accessible.role: Accessible.Grouping
    Accessible.name: "账户余额"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 22
        spacing: 8

        RowLayout {
            spacing: 6
            Symbol {
                name: "wallet.bifold.fill"
                size: Theme.title3Size
                color: Theme.secondaryText
            }
            Label {
                textFormat: Text.PlainText
                text: "账户余额"
                font.pixelSize: Theme.title3Size
                color: Theme.secondaryText
            }
        }

        Label {
            objectName: "balanceAmount"
            textFormat: Text.PlainText
            text: Formats.yuan2(card.balance)
            Accessible.name: "账户余额 " + text
            font.pixelSize: 42
            font.bold: true
            color: card.balance < card.lowBalance ? Theme.orange : Theme.primaryText
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Symbol {
                visible: card.balance < card.lowBalance
                name: card.balance <= 0 ? "exclamationmark.triangle.fill" : "exclamationmark.circle"
                color: Theme.orange
            }
            Label {
                objectName: "balanceLine"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.balance <= 0 ? "余额已用完，Codex 将无法使用，请先充值"
                      : card.balance < card.lowBalance ? "余额偏低，建议尽快充值"
                      : "可用于 Codex 使用和充值管理"
                font.pixelSize: Theme.bodySize
                font.weight: card.balance <= 0 ? Font.Medium : Font.Normal
                color: card.balance < card.lowBalance ? Theme.orange : Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
