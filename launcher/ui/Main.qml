import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The launcher window. This first form covers signing in and the account's balance; the full
// dashboard and its sheets grow on the same state object.
ApplicationWindow {
    id: window

    required property LauncherViewModel viewModel

    width: 1120
    height: 840
    minimumWidth: 1040
    minimumHeight: 780
    visible: true
    title: "Corvane"

    Component.onCompleted: viewModel.windowFirstShown()

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16

            Label {
                text: "Corvane"
                font.bold: true
                font.pixelSize: 18
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "statusLine"
                text: window.viewModel.status
                elide: Text.ElideRight
                Layout.maximumWidth: 520
            }
        }
    }

    StackLayout {
        anchors.centerIn: parent
        width: 420
        currentIndex: window.viewModel.loggedIn ? 1 : 0

        ColumnLayout {
            spacing: 12

            Label {
                text: "手机号登录"
                font.pixelSize: 22
                font.bold: true
            }
            TextField {
                id: phoneField
                objectName: "phoneField"
                Layout.fillWidth: true
                placeholderText: "手机号"
                inputMethodHints: Qt.ImhDigitsOnly
                text: window.viewModel.account
                onTextEdited: {
                    window.viewModel.account = text
                    window.viewModel.checkAccountStatus(false)
                }
                Keys.onReturnPressed: window.viewModel.submitAccount()
            }
            TextField {
                objectName: "passwordField"
                Layout.fillWidth: true
                placeholderText: "密码"
                echoMode: TextInput.Password
                text: window.viewModel.password
                onTextEdited: window.viewModel.password = text
                Keys.onReturnPressed: window.viewModel.submitAccount()
            }
            Button {
                objectName: "submitButton"
                Layout.fillWidth: true
                text: window.viewModel.accountExists === false ? "创建账号" : "登录"
                enabled: !window.viewModel.checkingAccount
                onClicked: window.viewModel.submitAccount()
            }
        }

        ColumnLayout {
            spacing: 12

            Label {
                text: "余额"
                font.pixelSize: 16
            }
            Label {
                objectName: "balanceLabel"
                text: "¥" + window.viewModel.balanceCNY.toFixed(2)
                font.pixelSize: 36
                font.bold: true
            }
            Button {
                text: "退出登录"
                onClicked: window.viewModel.logout()
            }
        }
    }
}
