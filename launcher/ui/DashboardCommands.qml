import QtQuick
import QtQuick.Layouts
import Corvane

// The dashboard's command row: the bills, the full refresh and the sign-out. It stays under the
// cards, which scroll above it when the window is small.
RowLayout {
    id: commands

    required property AccountSession session
    required property Billing billing

    signal billsRequested()

    spacing: 10

    PushButton {
        objectName: "billsButton"
        text: "账单明细（" + commands.billing.usageItems.count + " 条）"
        onClicked: commands.billsRequested()
    }
    PushButton {
        objectName: "refreshDataButton"
        text: "刷新数据"
        // The full refresh: its spinner and its outcome, a failure included, show in the header.
        onClicked: commands.billing.refreshAll()
    }
    Item {
        Layout.fillWidth: true
    }
    PushButton {
        objectName: "logoutButton"
        text: "退出登录"
        tint: Theme.red
        onClicked: commands.session.logout()
    }
}
