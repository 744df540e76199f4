import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The signed-in screen's cards: balance and spending, the two big actions, the line and account
// cards. The account commands are DashboardCommands, beneath.
ColumnLayout {
    id: dashboard

    required property AccountSession session
    required property Billing billing
    required property CodexSwitch codex
    required property DesktopInstaller installer
    property string authorWeChat

    signal copyWeChatRequested()
    signal copyInstallCommandRequested()
    signal nativeSwitchRequested()
    signal rechargeRequested()

    spacing: 16

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        BalanceCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            balance: dashboard.billing.balanceCNY
        }
        MetricCard {
            objectName: "todayCard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            caption: "今日消费"
            amount: Formats.yuan4(dashboard.billing.todayCostCNY)
            footnote: "近一天"
            tint: Theme.blue
        }
        MetricCard {
            objectName: "monthCard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            caption: "本月消费"
            amount: Formats.yuan4(dashboard.billing.monthCostCNY)
            footnote: "本月累计"
            tint: Theme.purple
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        PrimaryAction {
            objectName: "launchTile"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            symbol: "play.fill"
            title: dashboard.codex.useNativeCodex ? "启动 Corvane" : "启动 Codex"
            subtitle: dashboard.codex.useNativeCodex
                      ? "会配置并启动 Corvane 线路，不需要 ChatGPT 账号"
                      : "打开 Codex，继续使用 Corvane 线路"
            tint: Theme.accent
            onClicked: dashboard.codex.launchPreferredCodex()
        }
        PrimaryAction {
            objectName: "rechargeTile"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            symbol: "qrcode"
            title: "充值"
            subtitle: "微信扫码，到账后自动更新"
            tint: Theme.greenFill
            onClicked: dashboard.rechargeRequested()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 16

        ServiceCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            codex: dashboard.codex
            installer: dashboard.installer
            onNativeSwitchRequested: dashboard.nativeSwitchRequested()
            onCopyInstallCommandRequested: dashboard.copyInstallCommandRequested()
        }
        AccountCard {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            account: dashboard.session.account
            authorWeChat: dashboard.authorWeChat
            onCopyRequested: dashboard.copyWeChatRequested()
        }
    }
}
