import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The confirmation before Codex goes back to its native mode. The message depends on the login on
// disk: a ChatGPT account, the user's own API key, or none.
Sheet {
    id: alert

    property bool hasChatGPTAccount: false
    // The user's own API-key login, which Codex keeps using after the switch.
    property bool hasApiKeyLogin: false

    signal confirmed()

    objectName: "nativeSwitchAlert"
    width: 440
    title: "切回原生 Codex？"
    padding: 24

    contentItem: ColumnLayout {
        spacing: 14

        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: "切回原生 Codex？"
            font.pixelSize: Theme.headlineSize + 2
            font.bold: true
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "nativeSwitchMessage"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: alert.hasChatGPTAccount
                  ? "Codex 会重新打开以应用新线路，正在进行的任务会被中断。你的 ChatGPT 登录信息不会被删除，随时可以切回 Corvane 线路。"
                  : alert.hasApiKeyLogin
                  ? "当前是 API Key 登录，不是账号登录。切换后 Codex 会重新打开，并继续用这个 API Key，不用重新登录；正在进行的任务会被中断。随时可以切回 Corvane 线路。"
                  : "你当前没有登录 ChatGPT 账号。切换后 Codex 会重新打开，并请你先登录 ChatGPT 账号才能使用；正在进行的任务会被中断。随时可以切回 Corvane 线路。"
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            lineHeight: 1.15
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 10

            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "cancelNativeSwitchButton"
                text: "取消"
                onClicked: alert.close()
            }
            PushButton {
                objectName: "confirmNativeSwitchButton"
                text: "切回原生 Codex"
                prominent: true
                onClicked: {
                    alert.close()
                    alert.confirmed()
                }
            }
        }
    }
}
