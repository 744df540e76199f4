import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The screen while no session exists: the welcome, three feature tiles and the account form.
// The form follows the account check: heading, hint and submit button change as it answers.
ColumnLayout {
    id: login

    required property AccountSession session
    // The demo account a trial build names; empty otherwise.
    property string trialPhone
    property string trialPassword
    // Return submits while this is true and the submit button is enabled.
    property bool keyboardDefaultsEnabled: true
    // The short form for a small window: no feature tiles, less space between the parts.
    property bool compact: false
    // The height of the whole screen, tiles included: below it the screen is compact.
    readonly property real roomyHeight: welcome.implicitHeight + features.implicitHeight
                                        + form.implicitHeight + form.Layout.topMargin + 2 * 24

    readonly property bool accountKnown: login.session.accountExists === true
                                         || login.session.accountExists === false
    readonly property bool isNewAccount: login.session.accountExists === false

    spacing: login.compact ? 14 : 24

    ColumnLayout {
        id: welcome
        Layout.alignment: Qt.AlignHCenter
        spacing: 10

        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "从这里开始"
            font.pixelSize: 38
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 900
            text: "登录后，点击 Corvane 里的“启动 Codex”，我们会替你打开 Codex，直接开始工作。"
            font.pixelSize: Theme.title2Size
            color: Theme.secondaryText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    RowLayout {
        id: features
        objectName: "featureTiles"
        Layout.alignment: Qt.AlignHCenter
        visible: !login.compact
        spacing: 14

        Repeater {
            model: [
                { symbol: "checkmark.circle.fill", text: "无需GPT账号即可使用Codex" },
                { symbol: "shield.fill", text: "直连顶级GPT纯血模型" },
                { symbol: "qrcode", text: "登录后领取免费试用额度" }
            ]
            LoginFeature {
                required property var modelData
                Layout.preferredWidth: 224
                Layout.fillHeight: true
                symbol: modelData.symbol
                text: modelData.text
            }
        }
    }

    ColumnLayout {
        id: form
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 500
        Layout.maximumWidth: 500
        Layout.topMargin: 8
        spacing: 16

        ColumnLayout {
            spacing: 4

            Label {
                objectName: "formHeading"
                textFormat: Text.PlainText
                text: login.isNewAccount ? "创建账号" : "登录账号"
                font.pixelSize: 28
                font.bold: true
            }
            Label {
                textFormat: Text.PlainText
                text: "手机号就是你的账号"
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
        }

        RoundedField {
            id: phoneField
            objectName: "phoneField"
            Layout.fillWidth: true
            placeholderText: "手机号"
            Accessible.name: "手机号"
            text: login.session.account
            inputMethodHints: Qt.ImhDialableCharactersOnly
            // Every edit is stored exactly as typed; the check itself ignores what is no number.
            onTextEdited: {
                login.session.account = text
                login.session.checkAccountStatus(false)
            }
        }

        RoundedField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: "至少 6 位密码"
            Accessible.name: "密码"
            Accessible.description: "至少 6 位"
            echoMode: TextInput.Password
            // The accessibility bridge reads a field's "text" and hands it to every program on
            // the accessibility bus, a password field's too. Here that name gives one bullet per
            // character; the password itself goes in with insert() and out with getText().
            property string text: "•".repeat(length)
            function showPassword() {
                const password = login.session.password
                if (getText(0, length) === password)
                    return
                clear()
                insert(0, password)
            }
            Component.onCompleted: showPassword()
            Connections {
                target: login.session
                function onPasswordChanged() { passwordField.showPassword() }
            }
            onTextEdited: login.session.password = getText(0, length)
        }

        RowLayout {
            objectName: "checkingRow"
            visible: login.session.checkingAccount
            spacing: 8

            Spinner {
                objectName: "checkingSpinner"
            }
            Label {
                textFormat: Text.PlainText
                text: "正在检查手机号…"
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
        }

        Label {
            objectName: "accountHint"
            textFormat: Text.PlainText
            visible: !login.session.checkingAccount && login.accountKnown
            text: login.isNewAccount ? "这是新手机号，注册即赠送 ¥0.20 额度"
                                     : "该手机号已注册，请输入密码登录"
            font.pixelSize: Theme.bodySize
            color: login.isNewAccount ? Theme.green : Theme.secondaryText
        }

        // An account check or a session restore that got no answer can be asked again.
        RowLayout {
            objectName: "retryRow"
            Layout.fillWidth: true
            visible: login.session.connectionFailed && !login.session.checkingAccount
            spacing: 8

            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: "暂时无法连接服务"
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            PushButton {
                objectName: "retryButton"
                text: "重试"
                Accessible.name: "重新连接服务"
                onClicked: login.session.retryConnection()
            }
        }

        RowLayout {
            objectName: "trialRow"
            visible: login.trialPhone !== "" && login.trialPassword !== ""
            spacing: 8

            Label {
                textFormat: Text.PlainText
                objectName: "trialAccountText"
                text: "试用：" + login.trialPhone + " / " + login.trialPassword
                font.pixelSize: Theme.bodySize
                color: Theme.secondaryText
            }
            Item {
                Layout.fillWidth: true
            }
            PushButton {
                objectName: "fillTrialButton"
                text: "填入"
                Accessible.name: "填入试用账号"
                onClicked: {
                    login.session.account = login.trialPhone
                    login.session.password = login.trialPassword
                    login.session.checkAccountStatus(true)
                }
            }
        }

        Button {
            id: submitButton
            objectName: "submitButton"
            Layout.fillWidth: true
            text: login.isNewAccount ? "注册并开始使用" : "登录"
            // A request on its way is answered before the next: one press, one sign-in.
            enabled: login.accountKnown && !login.session.checkingAccount
                     && !login.session.signingIn
            Accessible.name: text
            opacity: enabled ? 1 : 0.45
            topPadding: 12
            bottomPadding: 12
            focusPolicy: Qt.StrongFocus

            contentItem: Text {
                textFormat: Text.PlainText
                text: submitButton.text
                color: "white"
                font.pixelSize: Theme.headlineSize
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                objectName: "submitFace"
                radius: 10
                color: login.isNewAccount ? Theme.greenFill : Theme.accent
                border.width: submitButton.visualFocus ? 2 : 0
                border.color: Theme.primaryText
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: "black"
                    opacity: submitButton.down ? 0.15 : 0
                }
            }

            onClicked: login.session.submitAccount()
            // Qt 6.4 reports a screen reader's Press as done without clicking.
            Accessible.onPressAction: if (enabled) clicked()
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: login.keyboardDefaultsEnabled && submitButton.enabled
        onActivated: submitButton.clicked()
    }
}
