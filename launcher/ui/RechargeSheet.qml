import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The recharge form: the amount, the payment QR code while its order is open, and its progress.
Sheet {
    id: sheet

    required property RechargeFlow recharges
    // The open order's code as an image (the window draws it from the order), else null.
    property var qrCode: null

    objectName: "rechargeSheet"
    title: "充值"
    width: 560
    height: 620
    padding: 32

    contentItem: ColumnLayout {
        spacing: 14

        Label {
            textFormat: Text.PlainText
            text: "充值"
            font.pixelSize: Theme.titleSize
            font.bold: true
        }
        Label {
            textFormat: Text.PlainText
            text: "充值金额（人民币）"
            font.pixelSize: Theme.title3Size
        }
        RoundedField {
            id: amountField
            objectName: "amountField"
            Layout.fillWidth: true
            placeholderText: "例如 100"
            Accessible.name: "充值金额（人民币）"
            text: sheet.recharges.rechargeAmount
            onTextEdited: sheet.recharges.rechargeAmount = text
        }

        QrCodeImage {
            objectName: "rechargeQRCode"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Layout.preferredWidth: 220
            Layout.preferredHeight: 220
            visible: hasImage
            image: sheet.qrCode
            Accessible.role: Accessible.Graphic
            Accessible.name: "微信支付付款码"
            Accessible.ignored: !visible
        }

        Label {
            objectName: "rechargeMessage"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.recharges.rechargeMessage
            font.pixelSize: Theme.bodySize
            color: Theme.secondaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "cancelRechargeButton"
                text: "取消"
                Accessible.name: text
                onClicked: sheet.close()
            }
            PushButton {
                id: openButton
                objectName: "openRechargeButton"
                // An open order's code is replaced by a new one for the amount in the field;
                // while an order is being created the button waits for it.
                text: sheet.recharges.rechargeCreating ? "正在生成付款码…"
                      : sheet.recharges.rechargeOrderNo === "" ? "生成付款码" : "重新生成付款码"
                enabled: !sheet.recharges.rechargeCreating
                Accessible.name: text
                prominent: true
                onClicked: sheet.recharges.recharge()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened
        onActivated: openButton.clicked()
    }

    onOpened: amountField.forceActiveFocus()
}
