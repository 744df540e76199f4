import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One bill line: model and cost, time and route group, and the price snapshot when it has one.
Item {
    id: row

    property var item: ({})

    readonly property bool hasModel: item.model !== undefined && item.model !== null
    readonly property var cost: item.actual_cost_cny ?? item.actual_cost ?? 0
    readonly property var snapshot: item.price_snapshot

    // A price per million tokens, or "—" where the snapshot does not state it.
    function price(value) {
        return value === undefined || value === null ? "—" : "¥" + Formats.decimal2(value) + "/百万"
    }

    implicitHeight: column.implicitHeight + 16
    // Read as one line: model, cost, time and route, and the price snapshot when shown.
    Accessible.role: Accessible.ListItem
    Accessible.name: [billModel.text, billCost.text, billMeta.text, billPrice.text]
                     .filter(part => part !== "").join("，")

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        RowLayout {
            Layout.fillWidth: true
            Label {
                id: billModel
                objectName: "billModel"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: row.hasModel ? row.item.model : "未知模型"
                font.pixelSize: Theme.bodySize
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                id: billCost
                objectName: "billCost"
                textFormat: Text.PlainText
                text: Formats.yuan4(row.cost)
                font.pixelSize: Theme.bodySize
            }
        }
        Label {
            id: billMeta
            objectName: "billMeta"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: (row.item.created_at ?? "") + " · " + (row.item.group_name ?? "默认线路")
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
        Label {
            id: billPrice
            objectName: "billPrice"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: row.snapshot !== undefined && row.snapshot !== null
            text: visible ? "价格快照：输入 " + row.price(row.snapshot.input_cny_per_million)
                            + " · 输出 " + row.price(row.snapshot.output_cny_per_million)
                          : ""
            font.pixelSize: Theme.calloutSize
            color: Theme.secondaryText
            elide: Text.ElideRight
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.separator
    }
}
