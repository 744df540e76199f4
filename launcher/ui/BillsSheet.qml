import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The recent bill lines.
Sheet {
    id: sheet

    required property Billing billing

    objectName: "billsSheet"
    width: 560
    height: 420
    title: "账单明细"
    padding: 20

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            textFormat: Text.PlainText
            text: "账单明细"
            font.pixelSize: Theme.title2Size
            font.bold: true
        }

        Label {
            objectName: "noBills"
            textFormat: Text.PlainText
            visible: sheet.billing.usageItems.count === 0
            text: "暂无账单"
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
        }

        ListView {
            id: list
            objectName: "billList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.billing.usageItems.count > 0
            clip: true
            spacing: 0
            model: sheet.billing.usageItems
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "账单明细"
            // Always shown while the lines do not fit, so that the list reads as scrollable.
            ScrollBar.vertical: ScrollBar {
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            delegate: BillRow {
                required property var record
                width: list.width - 12
                item: record
            }
        }

        Item {
            Layout.fillHeight: true
            visible: !list.visible
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "closeBillsButton"
                text: "关闭"
                onClicked: sheet.close()
            }
        }
    }
}
