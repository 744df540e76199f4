import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Codex line in use, the way back to the native mode, and the state of Codex Desktop (or of
// the Codex CLI, where Codex is the CLI).
Rectangle {
    id: card

    required property CodexSwitch codex
    required property DesktopInstaller installer

    signal nativeSwitchRequested()
    signal copyInstallCommandRequested()

    readonly property bool nativeMode: card.codex.useNativeCodex

    objectName: "serviceCard"
    implicitHeight: column.implicitHeight + 40
    implicitWidth: 300
    radius: 16
    color: Theme.controlBackground
    Accessible.role: Accessible.Grouping
    Accessible.name: "当前线路"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4

                RowLayout {
                    spacing: 6
                    Symbol {
                        name: card.nativeMode ? "person.crop.circle.badge.checkmark"
                                          : "point.3.connected.trianglepath.dotted"
                        size: Theme.title3Size
                    }
                    Label {
                        textFormat: Text.PlainText
                        text: "当前线路"
                        font.pixelSize: Theme.title3Size
                    }
                }
                Label {
                    objectName: "lineName"
                    textFormat: Text.PlainText
                    text: card.nativeMode ? "原生 ChatGPT 账号" : "Corvane 线路"
                    Accessible.name: "当前线路 " + text
                    font.pixelSize: Theme.title2Size
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "lineDetail"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: card.nativeMode
                          ? (card.codex.hasChatGPTAccount
                             ? card.codex.nativeAuthStatus
                             : card.codex.hasApiKeyLogin
                               ? card.codex.nativeAuthStatus + " · Codex 会继续用它，不用重新登录"
                               : "未登录 ChatGPT 账号，需要先在 Codex 里登录才能使用")
                          : (card.codex.hasChatGPTAccount
                             ? "已配置完成，Codex 从任何方式打开都会走这条线路 · 已检测到你的 ChatGPT 账号，它原封不动"
                             : card.codex.hasApiKeyLogin
                               ? "已配置完成，Codex 从任何方式打开都会走这条线路 · " + card.codex.nativeAuthStatus + "，切回原生模式后照常可用"
                               : "已配置完成，Codex 从任何方式打开都会走这条线路")
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            PushButton {
                objectName: "nativeSwitchButton"
                Layout.alignment: Qt.AlignTop
                visible: !card.nativeMode
                enabled: !card.codex.switchingCodexMode
                flat: true
                text: "切回原生模式"
                onClicked: card.nativeSwitchRequested()
            }
        }

        RowLayout {
            objectName: "restartHint"
            visible: card.codex.modeChangedNeedsRestart
            spacing: 6

            Symbol {
                name: "arrow.clockwise"
                color: Theme.orange
            }
            Label {
                textFormat: Text.PlainText
                text: "线路已切换，重启 Codex 后生效"
                font.pixelSize: Theme.bodySize
                color: Theme.orange
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                RowLayout {
                    spacing: 6
                    Symbol {
                        name: card.installer.codexIsCli ? "terminal" : "desktopcomputer"
                        size: Theme.headlineSize
                    }
                    Label {
                        objectName: "codexKind"
                        textFormat: Text.PlainText
                        text: card.installer.codexIsCli ? "Codex CLI" : "桌面端"
                        font.pixelSize: Theme.headlineSize
                        font.bold: true
                    }
                }
                Label {
                    objectName: "desktopStatus"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: card.installer.desktopStatus
                    font.pixelSize: Theme.bodySize
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            // On Linux Codex is the Codex CLI from npm: no installer to download, a command to copy.
            PushButton {
                objectName: "copyInstallCommandButton"
                // Offered once the check has found no Codex CLI, never while it looks.
                visible: card.installer.codexIsCli && card.installer.desktopChecked
                         && !card.installer.desktopInstalled
                prominent: true
                text: "复制安装命令"
                onClicked: card.copyInstallCommandRequested()
            }
            PushButton {
                objectName: "checkUpdateButton"
                visible: !card.installer.codexIsCli && card.installer.desktopInstalled
                text: "检查更新"
                onClicked: card.installer.checkDesktopUpdate()
            }
            PushButton {
                objectName: "downloadLatestButton"
                visible: !card.installer.codexIsCli && card.installer.desktopChecked
                         && !card.installer.desktopInstalled
                prominent: true
                // One download at a time; the bar below shows how far it is.
                enabled: !card.installer.desktopDownloadActive
                text: card.installer.desktopDownloadActive ? "正在下载…" : "下载最新版"
                onClicked: card.installer.downloadDesktop()
            }
        }

        CodexFolderPicker { folder: card.codex.folder; Layout.fillWidth: true }

        // The installer download's progress; a sliding bar while its size is unknown.
        Rectangle {
            id: downloadTrack
            objectName: "downloadProgress"

            readonly property bool sized: card.installer.desktopDownloadExpected > 0

            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            visible: card.installer.desktopDownloadActive
            color: Theme.separator
            clip: true
            Accessible.ignored: true

            Rectangle {
                height: parent.height
                radius: parent.radius
                color: Theme.accent
                width: downloadTrack.sized
                       ? downloadTrack.width * Math.min(1, card.installer.desktopDownloadReceived
                                                           / card.installer.desktopDownloadExpected)
                       : downloadTrack.width * 0.3

                Binding on x {
                    when: downloadTrack.sized
                    value: 0
                }
                NumberAnimation on x {
                    running: downloadTrack.visible && !downloadTrack.sized
                    from: -downloadTrack.width * 0.3
                    to: downloadTrack.width
                    duration: 1200
                    loops: Animation.Infinite
                }
            }
        }

        Label {
            objectName: "downloadProgressText"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: card.installer.desktopDownloadActive
            text: Formats.progress(card.installer.desktopDownloadReceived,
                                   card.installer.desktopDownloadExpected)
            font.pixelSize: Theme.calloutSize
            color: Theme.secondaryText
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
